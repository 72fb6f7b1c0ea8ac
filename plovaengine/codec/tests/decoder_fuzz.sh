#!/bin/sh
# Builds the decoder fuzzer with clang and runs it for a bounded time on the
# committed corpus. Usage: decoder_fuzz.sh <source root> <work dir> <seconds>
set -eu
src="$1"; work="$2"; secs="$3"
mkdir -p "$work/corpus"
common="$src/plovaengine/codec/common"
dec="$src/plovaengine/codec/decoder"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$common" -I"$dec" \
  "$common"/*.cpp "$dec"/*.cpp "$src/plovaengine/codec/tests/decoder_fuzz.cpp" \
  -o "$work/jv10_decoder_fuzzer"
cp "$src"/plovaengine/codec/tests/decoder_fuzz_corpus/* "$work/corpus/" 2>/dev/null || true
exec "$work/jv10_decoder_fuzzer" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -print_final_stats=1 "$work/corpus"
