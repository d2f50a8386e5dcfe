#!/usr/bin/env bash
# Runs every benchmark binary that was built (bench_*), one after the other.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/${1:-build}/bin"
for b in "$bin"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
