"""More shapes of the attacks the shared hostile corpus stands for, written
into a folder for bench/bench_hostile.sh: work repeated for what many pages,
nodes or names share (a /Font dictionary, resources inherited or not a
dictionary at all, a /Contents array of missing or tiny streams, a stream
that starts with white space, a shared /Kids array), glyph text, notes,
lines, labels, the scan, and decompression. Each must be answered like the
corpus's: one line, exit 0 or 1, within a second and 256 MiB.

    command -p python3 bench/hostile_variants.py OUTDIR
"""
import os
import sys
import zlib

out = sys.argv[1]; os.makedirs(out, exist_ok=True)
def pdf(objs, root=1):
    b = bytearray(b"%PDF-1.7\n")
    for num, body in objs:
        b += b"%d 0 obj\n" % num + body + b"\nendobj\n"
    b += b"trailer\n<< /Root %d 0 R >>\n%%%%EOF\n" % root
    return bytes(b)
def stream(data, extra=b""):
    return b"<< /Length %d %s >>\nstream\n" % (len(data), extra) + data + b"\nendstream"
def refs(a, n): return b" ".join(b"%d 0 R" % (a+i) for i in range(n))
def tree(n, node=b"", page=b""):
    objs = [(1, b"<< /Type /Catalog /Pages 2 0 R >>"), (2, b"<< /Type /Pages /Kids [" + refs(1000000, n) + b"] /Count %d " % n + node + b" >>")]
    objs += [(1000000+i, b"<< /Type /Page /Parent 2 0 R " + page + b" >>") for i in range(n)]
    return objs
def fontdict(n): return b"<< /F1 5 0 R " + b" ".join(b"/G%d 5 0 R" % i for i in range(n)) + b" >>"
helv = (5, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
show = (4, stream(b"BT /F1 10 Tf (a) Tj ET"))
N = 40000
w = lambda name, data: open(os.path.join(out, name), "wb").write(data)
w("font-dict-40k.pdf", pdf(tree(N, page=b"/Resources 3 0 R /Contents 4 0 R") + [(3, b"<< /Font 6 0 R >>"), (6, fontdict(N)), show, helv]))
w("font-dict-inline-junk.pdf", pdf(tree(N, page=b"/Resources 3 0 R /Contents 4 0 R") + [(3, b"<< /Junk [" + b"(x) "*N + b"] /Font " + fontdict(N) + b" >>"), show, helv]))
w("font-dict-inherited.pdf", pdf(tree(N, node=b"/Resources << /Font " + fontdict(N) + b" >>", page=b"/Contents 4 0 R") + [show, helv]))
w("resources-not-dict.pdf", pdf(tree(N, node=b"/Resources 3 0 R", page=b"/Contents 4 0 R") + [(3, b"[" + refs(5, N) + b"]"), show]))
w("resources-string.pdf", pdf(tree(N, page=b"/Resources 3 0 R /Contents 4 0 R") + [(3, b"(" + b"/Font "*N + b")"), show]))
w("contents-missing-40k.pdf", pdf(tree(N, page=b"/Contents 3 0 R") + [(3, b"[" + refs(2000000, N) + b"]")]))
w("contents-good-40k.pdf", pdf(tree(N, page=b"/Contents 3 0 R") + [(3, b"[" + b" ".join([b"4 0 R"]*N) + b"]"), (4, stream(b"BT ET"))]))
w("contents-inline-array.pdf", pdf(tree(20000, page=b"/Contents [" + b" ".join([b"4 0 R"]*200) + b"]") + [(4, stream(b"q Q"))]))
w("contents-spaces.pdf", pdf(tree(N, page=b"/Contents 4 0 R") + [(4, b" "*400000 + stream(b"BT ET"))]))
w("contents-space-stream.pdf", pdf(tree(N, page=b"/Contents 4 0 R") + [(4, stream(b" "*400000 + b"BT ET"))]))
# kids shared array via raw
objs = [(1, b"<< /Type /Catalog /Pages 10 0 R >>"), (9, b"<< /Type /Page >>")]
objs += [(10+i, b"<< /Type /Pages /Kids 3 0 R >>") for i in range(100000)]
d = pdf(objs)
d = d.replace(b"trailer", b"3 0 obj[" + refs(10, 100000) + b" 9 0 R]endobj\ntrailer")
w("kids-shared-100k.pdf", d)
names = b"".join(b"/N%d 1 Tf " % i for i in range(2500000))
w("unknown-names-2500k-zip.pdf", pdf(tree(1, page=b"/Contents 4 0 R") + [(4, stream(zlib.compress(names, 9), b"/Filter /FlateDecode"))]))
names = b"".join(b"/N%d 1 Tf " % i for i in range(300000))
w("unknown-names-shared-40pages.pdf", pdf(tree(40, page=b"/Contents 4 0 R") + [(4, stream(zlib.compress(names, 9), b"/Filter /FlateDecode"))]))
dest = b"0041" * 512
cm = b"begincmap 1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <61> <" + dest + b"> endbfchar endcmap"
content = b"BT /F1 10 Tf " + b"(aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa) Tj 0 -1 Td " * 100000 + b"ET"
w("glyph-text-512.pdf", pdf(tree(1, page=b"/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R") + [(5, b"<< /Type /Font /Subtype /Type1 /BaseFont /X /ToUnicode 6 0 R >>"), (6, stream(cm)), (4, stream(zlib.compress(content, 9), b"/Filter /FlateDecode"))]))
content = b"BT /F1 1 Tf " + b"(a) Tj 0 -2 Td " * 4000000 + b"ET"
w("one-glyph-lines-4m.pdf", pdf(tree(1, page=b"/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R") + [helv, (4, stream(zlib.compress(content, 9), b"/Filter /FlateDecode"))]))
content = b"BT /F1 10 Tf " + b"(Money in) Tj 0 -1 Td (1.00) Tj 0 -1 Td " * 400000 + b"ET"
w("labels-below.pdf", pdf(tree(1, page=b"/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R") + [helv, (4, stream(zlib.compress(content, 9), b"/Filter /FlateDecode"))]))
w("scan-stream-words.pdf", b"%PDF-1.4\n" + b"".join(b"%d 0 obj << >> stream\n xstream upstream endobj\n" % i for i in range(1, 200000)))
bomb = zlib.compress(b"1 0 " + b" " * (60 << 20), 9)
w("objstm-bombs.pdf", pdf([(20+i, stream(bomb, b"/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode")) for i in range(40)] + tree(1, page=b"/Contents 4 0 R") + [show]))
big = zlib.compress(b"BT ET " + b" " * (60 << 20), 9)
w("content-bombs-pages.pdf", pdf(tree(200, page=b"/Contents 4 0 R") + [(4, stream(big, b"/Filter /FlateDecode"))]))
w("content-bombs-distinct.pdf", pdf(tree(200, page=b"/Contents [" + refs(100, 1) + b"]") + [(100, stream(big, b"/Filter /FlateDecode"))]))
