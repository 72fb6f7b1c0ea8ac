#!/usr/bin/env python3
"""Writes a small exhibition guide (expopoi.pdt, expopic.pdt) for the tests.

A writer of its own, apart from the engine's readers: it lays the records out
with struct and scrambles name and text fields with its own copy of the
scrambler, reading the same constants file as the build.
"""
import argparse
import os
import struct

# ---- scrambler ------------------------------------------------------------

def read_constants(path):
    table, key, section = [], [], None
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line in ("table:", "key:"):
                section = line[:-1]
                continue
            for tok in line.split():
                (table if section == "table" else key).append(int(tok, 16))
    assert len(table) == 256 and sorted(table) == list(range(256)), "bad table"
    assert len(key) == 32, "bad key"
    return table, key


class Scrambler:
    def __init__(self, table, key):
        self.table, self.key = table, key

    def scramble(self, plain):
        key = list(self.key)
        out = bytearray()
        for at in range(0, len(plain), 32):
            block = [self.table[b] ^ key[i] for i, b in enumerate(plain[at:at + 32])]
            if len(block) == 32:
                key = block[::-1]
            out += bytes(block)
        return bytes(out)

# ---- guide content --------------------------------------------------------

GBK = "gbk"
BASE_POS = (116397000, 39916000)
ENTRANCES = [(116390000, 39910000), (116391000, 39911000)]
EXITS = [(116392000, 39912000)]

# (id, Chinese name, English name)
CLASSES = [(11, "展馆", "Halls"), (12, "餐饮", "Dining"), (13, "服务", "")]
AREAS = [(21, "东区", "East"), (22, "西区", "")]

# POI: Chinese name, English name, lon, lat, telephone, address cn/en,
# information cn/en, pictures (list of bytes) or a count with table offset 0.
def poi(cn, en, lon, lat, tel="", addr=("", ""), info=("", ""), pics=None, bare_count=0):
    return dict(cn=cn, en=en, lon=lon, lat=lat, tel=tel, addr=addr, info=info,
                pics=pics or [], bare_count=bare_count)

POIS = {
    "A": poi("中国国家馆", "China Pavilion", 116400000, 39900000, "010-1234",
             ("一号路", "Road 1"), ("国家馆介绍", "National pavilion"),
             pics=[b"PIC-A1" + bytes(range(40)), b"PIC-A2"]),
    "B": poi("国际会议中心东厅北门", "Conference Center East Hall", 116401000, 39900500, "020-5",
             ("二号路", "Road 2"), ("会议", "Meetings")),
    "C": poi("未来科技馆", "Future Tech Hall", 116402000, 39901000, "",
             ("三号路", "Road 3"), ("", "Tomorrow's things"), pics=[b"PIC-C1"]),
    "D": poi("中国馆", "China Hall", 116410000, 39900000, "9", ("四号路", "Road 4"),
             ("馆", "Hall"), bare_count=2),
    "E": poi("美食广场", "Food Court", 116400000, 39903000),
    "F": poi("茶馆", "Tea House", 116399000, 39899000),
    "G": poi("游客服务中心", "Visitor Services", 116450000, 39950000),
    "H": poi("", "", 116450000, 39950000),  # a record with no name
}
# Cells class by class, area by area.
CELLS = [["A", "B", "C"], ["D"], [], ["E", "F"], ["G", "H"], []]

INTRO = {
    0: (["博览会", "占地五平方公里", "建于二〇一〇年", "历史悠久的盛会", ""], 3),
    1: (["The Expo", "Five square kilometres", "Built in 2010", "A long history", ""], 3),
}
INTRO_PICS = [b"INTRO-1", b"INTRO-2" * 3, b"INTRO-3"]

# Route types: id, cn, en, routes; route: cn name, en name, six texts, pics.
ROUTES = [
    (1, "经典路线", "Classic", [
        ("经典一日游", "Classic day", ["东门进西门出", "看主要场馆", "八小时", "美食广场", "不限", "中国馆"],
         [b"ROUTE-1"]),
        ("经典半日游", "Classic half day", ["东门", "半天", "四小时", "", "", "国家馆"], []),
    ]),
    (2, "亲子路线", "Family", [
        ("亲子游", "Family walk", ["北门", "适合儿童", "六小时", "茶馆", "家庭", "科技馆"], []),
    ]),
]


class Writer:
    def __init__(self, scrambler):
        self.s = scrambler
        self.poi = bytearray()
        self.pic = bytearray()

    def put(self, data):
        at = len(self.poi)
        self.poi += data
        return at

    def text(self, s):
        """Scrambled GBK text; returns (bytes, length)."""
        raw = s.encode(GBK)
        return self.s.scramble(raw), len(raw)

    def pictures(self, pics):
        """Pictures and their table in expopic.pdt; returns the table offset."""
        offsets = []
        for p in pics:
            offsets.append((len(self.pic), len(p)))
            self.pic += p
        table = len(self.pic)
        for off, size in offsets:
            self.pic += struct.pack("<II", off, size)
        return table

    def text_run(self, texts):
        """Texts back to back, each scrambled alone; returns (offset, lengths)."""
        at = len(self.poi)
        lengths = []
        for t in texts:
            data, n = self.text(t)
            self.poi += data
            lengths.append(n)
        return at, lengths


def name_record(ident, cn, en):
    c, e = cn.encode(GBK), en.encode(GBK)
    return struct.pack("<hBB32s32s", ident, len(c), len(e), c, e)


def build(scrambler):
    w = Writer(scrambler)
    w.put(b"EXPOGUIDE".ljust(112, b"\0"))
    base = struct.pack("<BBxxBBxxiii", len(CLASSES), len(AREAS), len(ENTRANCES), len(EXITS),
                       sum(len(c) for c in CELLS), *BASE_POS)
    for pts in (ENTRANCES, EXITS):
        for i in range(10):
            lon, lat = pts[i] if i < len(pts) else (0, 0)
            base += struct.pack("<ii", lon, lat)
    assert len(base) == 180
    w.put(base)
    intro_dir_at = w.put(bytes(40))
    for c in CLASSES:
        w.put(name_record(*c))
    for a in AREAS:
        w.put(name_record(*a))
    cells_at = w.put(bytes(12 * len(CELLS)))

    # Introduction texts and pictures.
    intro_table = w.pictures(INTRO_PICS)
    for lan, (texts, count) in INTRO.items():
        at, lengths = w.text_run(texts)
        struct.pack_into("<HHHHHHii", w.poi, intro_dir_at + 20 * lan,
                         lengths[0], count, lengths[1], lengths[2], lengths[3], lengths[4], at, intro_table)

    # POI detail heads with their texts.
    heads = {}
    for key, p in POIS.items():
        table = w.pictures(p["pics"]) if p["pics"] else 0
        count = len(p["pics"]) or p["bare_count"]
        lens = {}
        offs = []
        for lan in (0, 1):
            at, lengths = w.text_run([p["addr"][lan], p["info"][lan], p["tel"]])
            offs.append(at)
            lens[lan] = lengths
        heads[key] = (w.put(struct.pack("<iiii", table, offs[0], offs[1], count) + bytes(80)), lens)

    # POI records per cell and language.
    for n, cell in enumerate(CELLS):
        offs = []
        for lan in (0, 1):
            at = len(w.poi)
            for key in cell:
                p = POIS[key]
                raw = (p["cn"] if lan == 0 else p["en"]).encode(GBK)
                head, lens = heads[key]
                addr_len, info_len, tel_len = lens[lan]
                rec = struct.pack("<BxHHHiii", tel_len, len(raw), addr_len, info_len, head, p["lon"], p["lat"])
                rec += scrambler.scramble(raw).ljust(128, b"\0")
                assert len(rec) == 148
                w.put(rec)
            offs.append(at if cell else 0)
        struct.pack_into("<iii", w.poi, cells_at + 12 * n, len(cell), *offs)

    # Routes: detail heads, then records per language, then the section.
    route_heads = []
    for _, _, _, routes in ROUTES:
        for r in routes:
            at, lengths = w.text_run(r[2])
            table = w.pictures(r[3]) if r[3] else 0
            head = struct.pack("<xx6Hxxi", *lengths, at).ljust(180, b"\0") + struct.pack("<ii", len(r[3]), table)
            assert len(head) == 188
            route_heads.append(w.put(head))
    type_offs = []
    k = 0
    for _, _, _, routes in ROUTES:
        offs = []
        for lan in (0, 1):
            offs.append(len(w.poi))
            for i, r in enumerate(routes):
                raw = r[lan].encode(GBK)
                w.put(struct.pack("<xxHi", len(raw), route_heads[k + i]) + scrambler.scramble(raw).ljust(128, b"\0"))
        k += len(routes)
        type_offs.append(offs)
    section = len(w.poi)
    w.put(struct.pack("<BxH", len(ROUTES), sum(len(t[3]) for t in ROUTES)))
    for (ident, cn, en, routes), (cn_off, en_off) in zip(ROUTES, type_offs):
        c, e = cn.encode(GBK), en.encode(GBK)
        w.put(struct.pack("<BBHBxxxii32s32s", len(c), len(e), len(routes), ident, cn_off, en_off, c, e))
    struct.pack_into("<I", w.poi, 108, section)
    return bytes(w.poi), bytes(w.pic)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--constants", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    poi, pic = build(Scrambler(*read_constants(args.constants)))
    os.makedirs(args.out, exist_ok=True)
    for name, data in (("expopoi.pdt", poi), ("expopic.pdt", pic)):
        tmp = os.path.join(args.out, name + ".tmp")
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, os.path.join(args.out, name))


if __name__ == "__main__":
    main()
