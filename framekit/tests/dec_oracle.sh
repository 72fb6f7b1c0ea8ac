#!/bin/sh
# Re-derives ffmpeg's per-frame MD5s of each committed fixture and compares
# them with the committed lists.
# usage: dec_oracle.sh FFMPEG FIXTURE_DIR STREAM_TABLE
set -eu
ffmpeg=$1 dir=$2 table=$3
status=0
for name in $(grep -v '^#' "$table" | awk 'NF {print $1}'); do
  got=$("$ffmpeg" -nostdin -v error -threads 1 -i "$dir/$name.264" -f framemd5 -pix_fmt yuv420p - |
        grep -v '^#' | awk -F', *' '{print $6}')
  if [ "$got" = "$(cat "$dir/$name.md5")" ]; then
    echo "ok $name"
  else
    echo "MISMATCH $name"
    status=1
  fi
done
exit $status
