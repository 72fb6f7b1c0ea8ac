#!/bin/sh
# Regenerates the committed decoder fixtures: each stream of dec_streams.txt
# from openh264's encoder, and ffmpeg's per-frame MD5s of its I420 output.
# usage: dec_make_fixtures.sh GENERATOR OUT_DIR
set -eu
gen=$1
out=$2
here=$(dirname "$0")
mkdir -p "$out"
grep -v '^#' "$here/dec_streams.txt" | while read -r name w h frames slices idr rate qp lf cabac; do
  [ -n "$name" ] || continue
  "$gen" "$out/$name.264" "$w" "$h" "$frames" "$slices" "$idr" "$rate" "$qp" "$lf" "${cabac:-0}" 2>/dev/null </dev/null
  ffmpeg -nostdin -v error -threads 1 -i "$out/$name.264" -f framemd5 -pix_fmt yuv420p - |
    grep -v '^#' | awk -F', *' '{print $6}' > "$out/$name.md5"
done
