"""Writes the font files the embedding tests read, derived from DejaVu Sans:
permission and OS/2 version variants, name-table variants, a patched units
per em, a format-12 character map, a CFF font and a two-face collection.

Usage: font_variants.py SOURCE.ttf OUT_DIR
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.ttLib import TTCollection, TTFont
from fontTools.ttLib.tables.DefaultTable import DefaultTable
from fontTools.ttLib.tables._c_m_a_p import cmap_format_12

source, out = sys.argv[1], sys.argv[2]


def load():
    return TTFont(source)


def permission(fs_type, version, name):
    f = load()
    os2 = f["OS/2"]
    os2.version = version
    os2.fsType = fs_type
    for field, value in [("sxHeight", 1120), ("sCapHeight", 1493), ("usDefaultChar", 0), ("usBreakChar", 32),
                         ("usMaxContext", 2), ("usLowerOpticalPointSize", 0), ("usUpperOpticalPointSize", 0)]:
        if not hasattr(os2, field):
            setattr(os2, field, value)
    f.save(f"{out}/{name}")


for fs_type, version in [(2, 4), (6, 1), (256, 2), (256, 1), (1, 0), (4, 0)]:
    permission(fs_type, version, f"fstype-{fs_type}-v{version}.ttf")

# An OS/2 table too short to hold fsType.
f = load()
short = DefaultTable("OS/2")
short.data = b"\x00\x03\x00\x00\x00\x00"
f["OS/2"] = short
f.save(f"{out}/os2-short.ttf")


def unicode_named(postscript):
    f = load()
    names = f["name"]
    names.names = [n for n in names.names if n.platformID == 3]
    names.setName(postscript, 6, 3, 1, 0x409)
    return f


unicode_named("My Font_Name!").save(f"{out}/unicode-first.ttf")
unicode_named("!!!").save(f"{out}/empty-name.ttf")

# Half a unit after scaling: 1001 * 1000 / 2000 = 500.5.
f = load()
f["head"].unitsPerEm = 2000
f["hmtx"].metrics["A"] = (1001, f["hmtx"].metrics["A"][1])
f.save(f"{out}/upem-2000.ttf")

# U+20B9F drawn with the glyph of "B", through a format-12 subtable.
f = load()
sub = cmap_format_12(12)
sub.platformID, sub.platEncID, sub.format, sub.reserved, sub.language = 3, 10, 12, 0, 0
sub.cmap = dict(f.getBestCmap())
sub.cmap[0x20B9F] = "B"
f["cmap"].tables = [t for t in f["cmap"].tables if (t.platformID, t.platEncID) != (3, 10)] + [sub]
f.save(f"{out}/format12.ttf")

# Outlines in CFF: no glyf table.
fb = FontBuilder(1000, isTTF=False)
fb.setupGlyphOrder([".notdef", "A"])
fb.setupCharacterMap({ord("A"): "A"})
pen = T2CharStringPen(500, None)
pen.moveTo((0, 0))
pen.lineTo((500, 0))
pen.lineTo((250, 700))
pen.closePath()
fb.setupCFF("SorrelwickCFF", {"FullName": "SorrelwickCFF"}, {".notdef": pen.getCharString(), "A": pen.getCharString()}, {})
fb.setupHorizontalMetrics({".notdef": (500, 0), "A": (500, 0)})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": "SorrelwickCFF", "styleName": "Regular"})
fb.setupOS2()
fb.setupPost()
fb.save(f"{out}/cff.otf")

# Two faces told apart by their PostScript names.
collection = TTCollection()
collection.fonts = [unicode_named("FaceZero"), unicode_named("FaceOne")]
collection.save(f"{out}/two-faces.ttc")
