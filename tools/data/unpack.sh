#!/bin/bash
# Unpacks the training archives into $ZORVI_DATA (default /work/data), each
# into a folder of its own name, unless that folder is already complete.
#   usage: unpack.sh [archive-name ...]    (default: every archive)
set -e
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
shared="${ZORVI_SHARED_DATA:-$repo/../shared/data}"
dest="${ZORVI_DATA:-/work/data}"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then names=(crohme-train unipen-text); fi

mkdir -p "$dest"
for name in "${names[@]}"; do
  archive="$shared/$name.tar.xz"
  if [ -f "$dest/$name/.unpacked" ]; then
    echo "$name: already unpacked in $dest/$name"
    continue
  fi
  if [ ! -f "$archive" ]; then
    echo "$name: archive $archive not found" >&2
    exit 1
  fi
  rm -rf "$dest/$name"
  tar -xJf "$archive" -C "$dest"
  if [ ! -d "$dest/$name" ]; then
    echo "$name: archive did not hold the folder $name/" >&2
    exit 1
  fi
  touch "$dest/$name/.unpacked"
  echo "$name: unpacked into $dest/$name"
done
