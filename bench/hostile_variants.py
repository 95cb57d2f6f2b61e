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

# Work sized by the file that must be paid for before it is done: decoders
# told of sizes the data never reaches, font tables walked item by item, and
# work that costs more than one step per unit (re-decoding, sorting,
# lower-casing).
def pages_own(n, contents):
    """n pages, page i showing its own content stream (objects 3000000 + i)."""
    objs = [(1, b"<< /Type /Catalog /Pages 2 0 R >>"),
            (2, b"<< /Type /Pages /Kids [" + refs(1000000, n) + b"] /Count %d >>" % n)]
    objs += [(1000000+i, b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R >>" % (3000000+i)) for i in range(n)]
    objs += [(3000000+i, contents(i)) for i in range(n)]
    return objs
two = zlib.compress(b"\x02\x00", 9)
def predicted(columns, data=two):
    return stream(data, b"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns %d >>" % columns)
w("predictor-columns-2000-pages.pdf", pdf(pages_own(2000, lambda i: predicted(67108864 + i))))
w("predictor-columns-1Mi-2000-pages.pdf", pdf(pages_own(2000, lambda i: predicted(1 << 20))))
w("predictor-columns-shared.pdf", pdf(tree(2000, page=b"/Contents 4 0 R") + [(4, predicted(1 << 26))]))
rows = zlib.compress((b"\x02" + b"\x00" * (1 << 22)) * 15, 9)
w("predictor-rows-60MiB.pdf", pdf(pages_own(20, lambda i: predicted(1 << 22, rows))))
w("predictor-cmap.pdf", pdf(tree(1, page=b"/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R") + [(5, b"<< /Type /Font /Subtype /Type1 /BaseFont /X /ToUnicode 6 0 R >>"), (6, predicted(1 << 26)), show]))

def truetype(tables):
    """A font program holding the given tables (tag -> bytes)."""
    head = b"\x00\x01\x00\x00" + len(tables).to_bytes(2, "big") + b"\x00" * 6
    offset = 12 + 16 * len(tables)
    dirs, body = b"", b""
    for tag, data in tables.items():
        dirs += tag + b"\x00" * 4 + (offset + len(body)).to_bytes(4, "big") + len(data).to_bytes(4, "big")
        body += data
    return head + dirs + body
def post(indices, names):
    return (b"\x00\x02\x00\x00" + b"\x00" * 28 + len(indices).to_bytes(2, "big") +
            b"".join(i.to_bytes(2, "big") for i in indices) + b"".join(bytes([len(n)]) + n for n in names))
def fonts_on_one_page(programs, base=b"/Subtype /TrueType /BaseFont /X", extra=lambda k: []):
    """One page showing a glyph in each of len(programs) fonts, each with its own program."""
    n = len(programs)
    content = b"BT " + b"".join(b"/F%d 10 Tf (a) Tj " % k for k in range(n)) + b"ET"
    objs = tree(1, page=b"/Resources << /Font << " + b" ".join(b"/F%d %d 0 R" % (k, 10000+k) for k in range(n)) +
                b" >> >> /Contents 4 0 R") + [(4, stream(zlib.compress(content), b"/Filter /FlateDecode"))]
    for k, program in enumerate(programs):
        objs += [(10000+k, b"<< /Type /Font " + base + b" /FontDescriptor %d 0 R >>" % (20000+k)),
                 (20000+k, b"<< /Type /FontDescriptor /FontFile2 %d 0 R >>" % (30000+k)),
                 (30000+k, stream(zlib.compress(program, 9), b"/Filter /FlateDecode"))] + extra(k)
    return objs
one_name = truetype({b"post": post([258] * 65535, [b"n" * 255])})
w("post-65535-glyphs-1000-fonts.pdf", pdf(fonts_on_one_page([one_name + b"%d" % k for k in range(1000)])))
many = truetype({b"post": post([258 + i % 65278 for i in range(65535)], [b"%255d" % i for i in range(65278)])})
w("post-65278-names-20-fonts.pdf", pdf(fonts_on_one_page([many + b"%d" % k for k in range(20)])))
# cmap subtables: many records naming distinct format 4 headers whose
# segments all read the same few bytes.
seg = 32767
cmap4 = b"\x00\x04" + b"\x00\x00" * 2 + (2 * seg).to_bytes(2, "big") + b"\x00" * 6 + b"\xff\xfe" * 8
records = 8000
cmap = b"\x00\x00" + records.to_bytes(2, "big") + b"".join(b"\x00\x03\x00\x01" + (4 + 8 * records + 2 * i).to_bytes(4, "big") for i in range(records)) + cmap4 * 3
w("cmap-records-8000.pdf", pdf(fonts_on_one_page([truetype({b"cmap": cmap}) + b"%d" % k for k in range(40)])))

# /W pairs naming one inner array of non-numbers.
items = b"[" + b"/a " * 65536 + b"]"
wpairs = b"[" + b"0 7 0 R " * 110000 + b"]"
w("w-pairs-non-numbers.pdf", pdf(tree(1, page=b"/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R") + [
    (5, b"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [6 0 R] >>"),
    (6, b"<< /Type /Font /Subtype /CIDFontType2 /W " + wpairs + b" >>"), (7, items),
    (4, stream(b"BT /F1 10 Tf <0041> Tj ET"))]))
w("w-pairs-direct-non-numbers.pdf", pdf(tree(1, page=b"/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R") + [
    (5, b"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [6 0 R] >>"),
    (6, b"<< /Type /Font /Subtype /CIDFontType2 /W [" + b"0 [" + b"/a " * 300000 + b"] " + b"] >>"),
    (4, stream(b"BT /F1 10 Tf <0041> Tj ET"))]))

# One content stream too large to keep, shared by many pages and decoded
# again for each.
import random
rnd = random.Random(7)
big = b"".join(b"%d %d m\n" % (rnd.randrange(100), rnd.randrange(100)) for _ in range(1500000))
w("content-shared-large-200-pages.pdf", pdf(tree(200, page=b"/Contents 4 0 R") + [(4, stream(zlib.compress(big, 9), b"/Filter /FlateDecode"))]))
# Many glyphs on one line, drawn right to left so that they must be sorted.
content = b"BT /F1 1 Tf -2 Tc (" + b"a" * 250000 + b") Tj ET"
w("one-line-250k-glyphs-40-pages.pdf", pdf(pages_own(40, lambda i: stream(zlib.compress(content + b"%d" % i, 9), b"/Filter /FlateDecode")) + [helv]).replace(b"/Type /Page /Parent 2 0 R", b"/Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >>"))
# Long lines of short non-ASCII cells: the header test lower-cases each
# cell in up to six joined texts.
cells = b" ".join(b"(\xc4\xd6) Tj 20 0 Td" for _ in range(2000))
content = b"BT /F1 10 Tf " + b" ".join(cells + b" -40000 -12 Td" for _ in range(100)) + b" ET"
w("long-header-lines.pdf", pdf(pages_own(40, lambda i: stream(zlib.compress(content + b"%d" % i, 9), b"/Filter /FlateDecode")) + [helv]).replace(b"/Type /Page /Parent 2 0 R", b"/Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >>"))
