#!/bin/bash
# Trains the spatial-relation model, its category text and the trigram
# counts into math/resources, and writes the validation figures to
# tools/models_layout/figures.txt. Seeded: the same data gives the same texts.
#   usage: make_layout_models.sh BUILD_DIR
set -e
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="${1:-$repo/build}"
bash "$repo/tools/data/unpack.sh" crohme-train
cmake --build "$build" --target models_layout -j3
"$build/bin/models_layout" "$repo/math/resources" > "$here/figures.txt"
cat "$here/figures.txt"
