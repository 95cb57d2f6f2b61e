// Inflate throughput, ours against zlib on the same compressed data in one
// run: one large stream and many small ones (the size of a typical page's
// content stream). Both produce a freshly allocated output per call, as the
// stream reader needs an owned buffer per stream; zlib is told the exact
// output size (its best case), ours finds the size as it goes, as it must for
// a PDF stream. The allocator is asked to keep freed memory, so that the
// figures measure decoding rather than the kernel's page faults (which vary
// by machine far more than the decoders do).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "inflate.h"

#ifdef SORVANE_HAVE_ZLIB
#include <zlib.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

using quorvex::Bytes;

// Text shaped like statement content streams, with some binary runs (font
// and image data) mixed in.
Bytes sample(std::mt19937& rng, std::size_t n) {
    static const char* words[] = {"BT", "ET", "/F1", "9", "Tf", "Td", "Tj", "TJ", "q", "Q", "cm", "re", "f",
                                  "(CARD PAYMENT)", "(DIRECT DEBIT)", "(Transfer to)", "0 0 0 rg", "1 0 0 1"};
    std::string s;
    s.reserve(n + 64);
    while (s.size() < n) {
        unsigned r = rng() % 100;
        if (r < 70) {
            s += words[rng() % (sizeof words / sizeof *words)];
        } else if (r < 95) {
            s += std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100);
        } else {
            for (unsigned k = 16 + rng() % 200; k; --k) s += char(rng() % 4 ? 0 : rng());
        }
        s += rng() % 6 ? ' ' : '\n';
    }
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

Bytes zcompress(const Bytes& in) {
    uLongf len = compressBound(uLong(in.size()));
    Bytes out(len);
    compress2(out.data(), &len, in.data(), uLong(in.size()), 6);
    out.resize(len);
    return out;
}

template <class F>
double best_seconds(int reps, F&& f) {
    double best = 1e9;
    for (int i = 0; i < reps; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

void report(const char* name, std::size_t out_bytes, double ours, double zlib) {
    const double mb = double(out_bytes) / 1e6;
    std::printf("%-26s ours %8.1f MB/s   zlib %8.1f MB/s   ratio %.2f\n", name, mb / ours, mb / zlib, zlib / ours);
}

}  // namespace

int main() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    constexpr std::size_t kCap = 67108864;
    std::mt19937 rng(42);

    {
        const Bytes plain = sample(rng, 32u << 20);
        const Bytes packed = zcompress(plain);
        bool ok = true;
        double ours = best_seconds(5, [&] {
            auto r = quorvex::inflate::inflate_zlib(packed, kCap);
            ok = ok && r && r.value() == plain;
        });
        double zl = best_seconds(5, [&] {
            Bytes out(plain.size());
            uLongf len = uLongf(out.size());
            ok = ok && uncompress(out.data(), &len, packed.data(), uLong(packed.size())) == Z_OK;
        });
        if (!ok) { std::printf("large buffer: decode failed\n"); return 1; }
        std::printf("large buffer: %zu bytes from %zu compressed\n", plain.size(), packed.size());
        report("large (32 MiB)", plain.size(), ours, zl);
    }
    {
        std::vector<Bytes> plains, packs;
        for (int i = 0; i < 2048; ++i) {
            plains.push_back(sample(rng, 16384));
            packs.push_back(zcompress(plains.back()));
        }
        bool ok = true;
        double ours = best_seconds(5, [&] {
            for (std::size_t i = 0; i < packs.size(); ++i) {
                auto r = quorvex::inflate::inflate_zlib(packs[i], kCap);
                ok = ok && r && r.value().size() == plains[i].size();
            }
        });
        double zl = best_seconds(5, [&] {
            for (auto& p : packs) {
                Bytes out(16384);
                uLongf len = uLongf(out.size());
                ok = ok && uncompress(out.data(), &len, p.data(), uLong(p.size())) == Z_OK;
            }
        });
        if (!ok) { std::printf("small streams: decode failed\n"); return 1; }
        report("2048 x 16 KiB streams", plains.size() * 16384, ours, zl);
    }
    return 0;
}
#else
int main() {
    std::printf("bench_inflate: zlib is absent; nothing to compare\n");
    return 0;
}
#endif
