#!/usr/bin/env bash
# Builds the request fuzzer with clang and runs it for a bounded time from
# the committed seeds (copied, so new finds stay out of the source tree).
# usage: run_fuzz.sh CLANGXX WORKDIR SECONDS SEEDS INCLUDES(:-separated) SOURCES(:-separated)
set -euo pipefail
clangxx=$1 work=$2 seconds=$3 seeds=$4
IFS=: read -r -a includes <<<"$5"
IFS=: read -r -a sources <<<"$6"
mkdir -p "$work"
rm -rf "$work/corpus"
cp -r "$seeds" "$work/corpus"
args=()
for i in "${includes[@]}"; do args+=("-I$i"); done
"$clangxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  "${args[@]}" "${sources[@]}" -o "$work/fuzz_request" -lpthread
cd "$work"
# The log goes to stderr; keep the run's own output readable.
./fuzz_request -max_total_time="$seconds" -rss_limit_mb=1024 -max_len=4096 corpus 2> >(grep -v "^[DIE]/RIGD" >&2)
