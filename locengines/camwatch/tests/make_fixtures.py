#!/usr/bin/env python3
"""Writes the camera-engine test data: safedata.pat and dspoi.pat files.

Written apart from the C++ readers on purpose: its own byte layout, its own
scrambler and its own sheet arithmetic, so a mistake on one side cannot
cancel out on the other. Only the scrambler constants file is shared.
"""
import argparse
import os
import struct


def read_constants(path):
    table, key, section = [], [], None
    with open(path) as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if line in ('table:', 'key:'):
                section = table if line == 'table:' else key
            elif line:
                section.extend(int(b, 16) for b in line.split())
    assert len(table) == 256 and sorted(table) == list(range(256)) and len(key) == 32
    return table, key


class Scrambler:
    def __init__(self, table, key):
        self.table, self.key = table, key

    def scramble(self, plain):
        key, out = list(self.key), bytearray()
        for at in range(0, len(plain), 32):
            block = [self.table[p] ^ key[i] for i, p in enumerate(plain[at:at + 32])]
            out.extend(block)
            if len(block) == 32:
                key = block[::-1]
        return bytes(out)


def sheet_index(lon, lat):
    """Index of the map sheet under a point (millionths of a degree)."""
    lat_deg, lon_deg = int(lat / 1e6), int(lon / 1e6)   # positive inputs only
    band = lat_deg // 4
    zone = lon_deg // 6 + 31
    row = int((4 * band + 4 - lat / 1e6) * 60 / 5) + 1
    col = int((lon / 1e6 - 6 * (lon_deg // 6)) * 60 / 7.5) + 1
    if row == 49:            # a band's south edge is row 1 of the band below
        row, band = 1, band - 1
    return (zone - 12 * band + 113) * 2304 + (row - 1) * 48 + (col - 1)


def record(kind, speed, angle, lon, lat):
    return struct.pack('<BBhii', kind, speed, angle, lon, lat)


def safedata(scr, sheets, trailer=b'V2.1 2026-12-21', table_entries=None):
    """sheets: {index: [record bytes]} -> file bytes."""
    last = max(sheets) if sheets else 0
    entries = table_entries or last + 2
    pos = entries * 4
    table, body = [], bytearray()
    for k in range(entries):
        table.append(pos)
        for r in sheets.get(k, []):
            body += scr.scramble(r)
            pos += len(r)
    out = struct.pack('<%dI' % entries, *table) + bytes(body)
    return out + trailer.ljust(16, b'\0')[:16]


def by_sheet(records, extra=()):
    sheets = {}
    for r in records:
        _, _, _, lon, lat = struct.unpack('<BBhii', r)
        sheets.setdefault(sheet_index(lon, lat), []).append(r)
    for index, r in extra:
        sheets.setdefault(index, []).append(r)
    return sheets


# --- the scripted drives (positions mirrored in scenario.h) ---

# North-bound road at 80.1 E crossing the row edge at 53.0 N.
DRIVE = [
    record(2, 0, 0, 80100000, 52995000),    # illegal camera, south sheet
    record(1, 40, 0, 80100000, 53001000),   # restriction camera 40, north sheet
    record(3, 0, 180, 80100000, 53001500),  # surveillance, other direction
    record(4, 0, 0, 80100500, 53008000),    # lane camera 33 m east of the road
    record(5, 0, 0, 80101000, 53009000),    # 67 m east: off the road
]
DRIVE_DUPLICATE = record(1, 40, 0, 80100000, 53001000)  # listed in the south sheet too

# Speed-limit signs on a north-bound road at 82.1 E.
SIGNS = [
    record(30, 0, 0, 82100000, 53210000),   # 50 km/h
    record(31, 0, 0, 82100000, 53230000),   # 60 km/h
]

# East-bound road along 53.45 N: radius and spoken-distance cases.
RADIUS = [
    record(1, 60, 90, 81050000, 53450000),
    record(3, 0, 90, 81080000, 53450000),
    record(6, 0, 90, 81110000, 53450000),
]

# A mobile speed check to pass, north-bound at 83.1 E.
PASSED = [record(5, 0, 0, 83100000, 53300000)]

# Directions either side of south/north: a south-bound camera at 79.1 E.
SOUTHBOUND = [record(2, 0, 181, 79100000, 53100000)]


# The rule drives (positions mirrored in rules_test.cpp), each road alone in
# its sheet, all east-bound unless said otherwise.
RULES_SORT_LAT = 54000000
RULES_WINDOW_LATS = {44: 54100000, 45: 54200000, 59: 54300000, 60: 54400000}
RULES_CAMERA = (84600000, 54500000)
RULES_SIGN = (85000000, 54600000)   # north-bound road
RULES = [
    # Two cameras ahead at once, the farther one first in the file.
    record(2, 0, 90, 84602300, RULES_SORT_LAT),
    record(3, 0, 90, 84601500, RULES_SORT_LAT),
] + [
    # Cameras set d degrees off the east-bound direction of travel.
    record(2, 0, 90 + d, 84600000, lat) for d, lat in sorted(RULES_WINDOW_LATS.items())
] + [
    record(3, 0, 90, *RULES_CAMERA),
    record(30, 0, 0, *RULES_SIGN),      # 50 km/h
]


def dsp_record(scr, ptype, angle, speed, lon, lat, name=b'', area=b'', date=b'', length=0, flag=0):
    plain = struct.pack('<BBHHHii', length, flag, ptype, angle, speed, lon, lat)
    plain += name.ljust(50, b'\0') + area.ljust(50, b'\0') + date.ljust(24, b'\0')
    assert len(plain) == 140
    return scr.scramble(plain)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--constants', required=True)
    ap.add_argument('--out', required=True)
    args = ap.parse_args()
    scr = Scrambler(*read_constants(args.constants))

    def put(name, data, file='safedata.pat'):
        d = os.path.join(args.out, name)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, file), 'wb') as f:
            f.write(data)

    drive_south = sheet_index(80100000, 52995000)
    world = DRIVE + SIGNS + RADIUS + PASSED + SOUTHBOUND
    put('drive', safedata(scr, by_sheet(world, [(drive_south, DRIVE_DUPLICATE)])))
    put('rules', safedata(scr, by_sheet(RULES)))
    put('noversion', safedata(scr, by_sheet(PASSED), trailer=b'2.1 not a version'))
    put('lowerv', safedata(scr, by_sheet(PASSED), trailer=b'v12.3'))

    # Damaged files around one sheet with two records.
    one = [record(2, 0, 0, 80100000, 52995000), record(3, 0, 0, 80100000, 52996000)]
    good = safedata(scr, by_sheet(one))
    k = drive_south
    start = struct.unpack_from('<I', good, 4 * k)[0]

    def patched(entries):
        b = bytearray(good)
        for index, value in entries.items():
            struct.pack_into('<I', b, 4 * index, value)
        return bytes(b)

    put('good', good)
    put('empty', b'')
    put('tiny', b'\x01\x02\x03')
    put('cut_in_table', good[:4 * k + 2])
    put('cut_in_records', good[:start + 12 + 5 + 16])     # one whole record and a part
    put('end_past_file', patched({k + 1: 0xFFFFFFF0}))     # huge count
    put('start_past_file', patched({k: 0x7FFFFFF0}))
    put('start_after_end', patched({k: start + 24, k + 1: start}))
    put('start_zero', patched({k: 0}))
    put('negative_offsets', patched({k: 0x80000000, k + 1: 0xFFFFFFFF}))
    put('into_table', patched({k: 8, k + 1: 8 + 12 * 3}))  # records read from the table itself
    put('table_only', good[:4 * (k + 1)])                  # the sheet's end entry is missing

    # User point files.
    d = lambda *a, **kw: dsp_record(scr, *a, **kw)
    three = [d(1, 0, 60, 80100000, 53000000, name=b'gate', area=b'north', date=b'2026-12-01 08:00'),
             d(3, 90, 80, 80200000, 53100000, name=b'limit', length=5, flag=2),
             d(2, 0, 0, 80300000, 53200000, name=b'\xc7\xb0\xb7\xbd')]
    put('dsp_three', struct.pack('<I', 3) + b''.join(three), 'dspoi.pat')
    put('dsp_short', struct.pack('<I', 5) + b''.join(three[:2]) + three[2][:70], 'dspoi.pat')
    put('dsp_huge_count', struct.pack('<I', 0xFFFFFFFF) + three[0], 'dspoi.pat')
    put('dsp_tiny', b'\x02\x00', 'dspoi.pat')


if __name__ == '__main__':
    main()
