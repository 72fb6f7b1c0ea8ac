#!/bin/sh
# Builds the file fuzzer with clang's libFuzzer and runs it for a bounded
# time on a copy of the committed corpus.
# usage: run_fuzz.sh clang++ workdir corpus seconds -I... sources...
set -eu
cxx="$1"; work="$2"; corpus="$3"; seconds="$4"; shift 4
mkdir -p "$work"
rm -rf "$work/corpus"
cp -r "$corpus" "$work/corpus"
"$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -o "$work/camwatch_file_fuzzer" "$@"
cd "$work"
rm -rf camwatch_fuzz_*
exec "$work/camwatch_file_fuzzer" -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=10 "$work/corpus"
