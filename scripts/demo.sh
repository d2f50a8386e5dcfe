#!/usr/bin/env bash
# Pipes the bundled example requests through both workers and prints the answers.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/${1:-build}/bin"
for w in zorvihand zorvihtr; do
  req="$top/examples/$w.jsonl"
  echo "== $w < examples/$w.jsonl"
  if [ ! -x "$bin/$w" ]; then
    echo "(not built)"
    continue
  fi
  "$bin/$w" < "$req"
  echo "(exit status $?)"
done
