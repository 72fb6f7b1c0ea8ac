#!/usr/bin/env bash
# Builds the guide fuzzer with clang and runs it for a bounded time from a
# seed made of the test guide.
# usage: run_fuzz.sh CLANGXX WORKDIR SECONDS FIXTURE_DIR INCLUDES(:-separated) SOURCES(:-separated)
set -euo pipefail
clangxx=$1 work=$2 seconds=$3 fixture=$4
IFS=: read -r -a includes <<<"$5"
IFS=: read -r -a sources <<<"$6"
mkdir -p "$work/corpus"
args=()
for i in "${includes[@]}"; do args+=("-I$i"); done
"$clangxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  "${args[@]}" "${sources[@]}" -o "$work/fuzz_guide"
python3 - "$fixture" "$work/corpus/seed" <<'PY'
import struct, sys
d, out = sys.argv[1], sys.argv[2]
pic = open(d + "/expopic.pdt", "rb").read()
poi = open(d + "/expopoi.pdt", "rb").read()
open(out, "wb").write(struct.pack("<H", len(pic)) + pic + poi)
PY
cd "$work"
# The harness writes its two files under a per-process folder; crash files stay.
trap 'rm -rf "$work"/fairguide_fuzz_*' EXIT
TMPDIR="$work" ./fuzz_guide -max_total_time="$seconds" -rss_limit_mb=1024 -max_len=16384 corpus
