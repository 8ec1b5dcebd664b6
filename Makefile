# Thin wrapper over CMake; see README.md.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CORPUS ?= $(abspath ../shared/corpus)

.PHONY: all build configure test test-corpus demo bench dictionary install clean

all: build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKELVRA_CORPUS_DIR=$(CORPUS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Every test except the whole-corpus round trips.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE corpus

# Whole-corpus round trips (slow; skipped when the corpus is absent).
test-corpus: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L corpus

demo: build
	sh tools/demo.sh $(BUILD)/bin

bench: build
	python3 bench/bench_programs.py --bin $(BUILD)/bin $(CORPUS)/calgary

dictionary:
	python3 tools/make_dictionary.py --output data/kelvra.dic

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
