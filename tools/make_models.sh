#!/bin/bash
# Builds the trained model texts from the training data (run by `make models`
# after `make build data`). Each model builder is one step below; a builder
# of further models adds its own step function and its line in the list at
# the end. Everything is seeded: a rerun writes the same texts.
#   usage: make_models.sh BUILD_DIR [step ...]   (default: every step)
set -e
build="${1:?usage: make_models.sh BUILD_DIR [step ...]}"
shift
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"
threads="${ZORVI_TRAIN_THREADS:-4}"

# Online symbol models: classifier networks, class map, feature statistics,
# stroke-count prior, segmentation networks and hand font; their figures go
# to tools/models_online/REPORT.md. ZORVI_SYMBOL_AUGMENT=N adds N distorted
# copies, with writer-style changes, of every real training symbol to the
# classifier's training set; ZORVI_SYMBOL_HIDDEN sets the classifier
# networks' hidden neurons; ZORVI_SEG_AUGMENT=N adds the candidate sets of N
# writer-style copies of every training expression to the segmentation
# networks'; ZORVI_SYMBOL_JUNK=N adds up to N non-symbol candidate sets of
# every training expression to the classifier's, with an even target
# (settings tried: tools/models_online/SETTINGS.md).
step_online_symbols() {
  cmake --build "$build" --target models_online -j "$threads"
  "$build/bin/models_online" --out math/resources \
    --report tools/models_online/REPORT.md --threads "$threads" \
    --epochs "${ZORVI_SYMBOL_EPOCHS:-12}" --augment "${ZORVI_SYMBOL_AUGMENT:-3}" --style \
    --hidden "${ZORVI_SYMBOL_HIDDEN:-200}" --seg-augment "${ZORVI_SEG_AUGMENT:-2}" \
    --junk "${ZORVI_SYMBOL_JUNK:-10}"
}

# The segmentation networks alone, from the classifier in math/resources
# (the candidate sets they learn from are the ones it proposes).
step_segmentation() {
  cmake --build "$build" --target models_online -j "$threads"
  "$build/bin/models_online" --out math/resources \
    --report tools/models_online/REPORT.md --threads "$threads" \
    --stages segmentation --seg-augment "${ZORVI_SEG_AUGMENT:-2}"
}

# ---- Layout models ----
# Spatial-relation model, its categories and the trigram counts; figures in
# tools/models_layout/figures.txt, summary in tools/models_layout/REPORT.md.
step_layout() {
  cmake --build "$build" --target models_layout -j "$threads"
  "$build/bin/models_layout" math/resources | tee tools/models_layout/figures.txt
}
# ---- end of layout models ----

# ---- Printed symbol classifier ----
# Network, class map and pixel statistics from renderings of math and text
# fonts (tools/models_printed/install-fonts.sh), measured on a font of
# another design; figures in tools/models_printed/figures.txt, summary in
# REPORT.md there. The thread count does not change the result.
step_printed() {
  cmake --build "$build" --target models_printed -j "$threads"
  "$build/bin/models_printed" --out math/resources \
    --report tools/models_printed/figures.txt --threads "$threads" \
    --epochs "${ZORVI_PRINTED_EPOCHS:-30}" --rate "${ZORVI_PRINTED_RATE:-0.003}" \
    --rounds "${ZORVI_PRINTED_ROUNDS:-90}"
}
# ---- end of printed symbol classifier ----

# ---- Grammar probabilities ----
# Symbol and structure counts of the training truth, then the grammar texts
# from tools/grammar_gen/generate.py.
step_grammar() {
  cmake --build "$build" --target grammar_counts -j "$threads"
  "$build/bin/grammar_counts" tools/grammar_gen/counts.txt
  python3 tools/grammar_gen/generate.py math/resources
}
# ---- end of grammar probabilities ----

steps=("$@")
if [ ${#steps[@]} -eq 0 ]; then
  steps=(online_symbols layout printed grammar)
fi
for s in "${steps[@]}"; do
  echo "== models: $s"
  "step_$s"
done
# The workers embed the new texts.
cmake --build "$build" -j "$threads"
