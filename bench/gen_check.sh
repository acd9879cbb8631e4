#!/usr/bin/env bash
# A generated project is up to date for yarra, and one of sources alone is
# not: the caches and source map the generator writes are the ones yarra
# reads. The same options give the same bytes, but for the folder snapshots
# and the caches' companions.
# usage: gen_check.sh GEN_PROJECT YARRA
set -euo pipefail
gen=$1 yarra=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

git init -q "$dir/done"
"$gen" "$dir/done" --files 120 --langs en,zh,ja,fr >/dev/null
"$yarra" -w "$dir/done" --check >/dev/null

git init -q "$dir/again"
"$gen" "$dir/again" --files 120 --langs en,zh,ja,fr --jobs 1 >/dev/null
# The folder snapshots hold the folders' inodes and times, the caches'
# companions those of the cache beside them.
diff -r -x .git -x '*.dirs' -x '*.idx' "$dir/done" "$dir/again"

git init -q "$dir/first"
"$gen" "$dir/first" --files 120 --sources-only >/dev/null
status=0
"$yarra" -w "$dir/first" --check >/dev/null 2>&1 || status=$?
if [ "$status" -ne 3 ]; then
  echo "gen_check: yarra --check on sources alone gave $status, not 3 (translations behind)" >&2
  exit 1
fi
