# Two commands set everything up on a fresh Debian 12 machine:
#   make demo   installs what is missing, builds, runs both workers on the bundled requests
#   make test   installs what is missing, builds, runs the whole suite through CTest
JOBS ?= $(shell nproc)
BUILD ?= build
SAN_BUILD ?= build-sanitize

.PHONY: all deps build demo test test-sanitize bench data models evaluate clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	@cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZORVI_SANITIZE=ON -DZORVI_BENCH=OFF >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) -LE nosanitize

bench: build
	@bash scripts/bench.sh $(BUILD)

# Unpacks the training data into /work/data (or $ZORVI_DATA) and installs the
# stroke fonts the synthesis draws from.
data:
	@bash tools/data/unpack.sh
	@bash tools/data/install-fonts.sh
	@bash tools/models_printed/install-fonts.sh

# Trains and writes every model under math/resources and text/ (a long tool run,
# never part of CI).
models: build data
	@bash tools/make_models.sh $(BUILD)

# Recognizes the validation writers' expressions through zorvihand and writes
# the figures by stroke count (needs `make data`).
evaluate: build
	@$(BUILD)/bin/zorvi_evaluate --out $(BUILD)/evaluation.md

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
