#!/usr/bin/env bash
# Builds the decoder fuzzer with clang and runs it for a bounded time on the
# committed corpus (copied, so new finds stay in the build tree).
# usage: dec_run_fuzz.sh CLANGXX WORKDIR SECONDS CORPUS INCLUDES(:-separated) SOURCES(:-separated)
set -euo pipefail
clangxx=$1 work=$2 seconds=$3 corpus=$4
IFS=: read -r -a includes <<<"$5"
IFS=: read -r -a sources <<<"$6"
mkdir -p "$work/corpus"
cp "$corpus"/* "$work/corpus/"
args=()
for i in "${includes[@]}"; do args+=("-I$i"); done
"$clangxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  "${args[@]}" "${sources[@]}" -lpthread -o "$work/dec_fuzz"
cd "$work"
./dec_fuzz -max_total_time="$seconds" -rss_limit_mb=1024 -max_len=65536 -timeout=10 corpus
