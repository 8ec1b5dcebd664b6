# Thin wrapper over CMake; see README.md and docs/BUILDING.md.
BUILD ?= build
DEBUG_BUILD ?= build-debug
PACKAGE_BUILD ?= build-package
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CORPUS ?= $(abspath ../shared/corpus)
# Install prefix for `make install`; empty: CMake's (/usr/local).
PREFIX ?=
# Extra options of bench/bench_programs.py for `make bench`, e.g.
# BENCH_ARGS="--repeat 1 --inputs book1 --levels 5" (see its --help).
BENCH_ARGS ?=
# Extra CMake options of both builds, e.g. CMAKE_ARGS=-DKELVRA_WERROR=ON
# (as CI builds) or CMAKE_ARGS=-DCMAKE_CXX_COMPILER=clang++.
CMAKE_ARGS ?=
# SETUP=no: leave out the check that installs from Debian what the build
# and the tests need where it is missing (tools/debian_setup.sh).
SETUP ?= yes

.PHONY: all setup build configure debug test test-corpus test-stress test-survey test-large test-package demo bench dictionary install package clean

all: build

# On a fresh Debian machine: what the build and the tests need (nothing
# happens when it is all there).
setup:
ifneq ($(SETUP),no)
	@sh tools/debian_setup.sh
endif

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKELVRA_CORPUS_DIR=$(CORPUS) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The unit tests of KelvraCC built without optimisation and with asserts on
# (the variant with every member rule; both variants run in Release). No
# corpus: they run on their small generated inputs only.
debug: setup
	cmake -S . -B $(DEBUG_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKELVRA_CORPUS_DIR= $(CMAKE_ARGS)
	cmake --build $(DEBUG_BUILD) -j $(JOBS) --target unit_tests_cc

# Every Release test except the whole-corpus round trips, the stress runs,
# the damage survey and the large tar runs, then the Debug unit tests. The
# round trip of two whole fax images through the API (seconds in Release,
# minutes in Debug) is left to test-corpus: the fax path, asserts included,
# runs in the Predictor's fax tests on part of an image listed at the
# image's length.
test: build debug
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE 'corpus|stress|survey|large' -E TwoFaxImageLengthMembers
	cd $(DEBUG_BUILD) && ctest --output-on-failure -j $(JOBS) -L unit -R '^cc\.' -E TwoFaxImageLengthMembers

# Whole-corpus round trips (slow; skipped when the corpus is absent), and
# two whole fax images through the API (make test codes parts of images
# listed at the image's length).
test-corpus: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L corpus
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -R TwoFaxImageLengthMembers

# Many runs of what the tests try a few times (the signal window: SIGTERM
# at hundreds of moments of extraction and packing).
test-stress: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L stress

# The damage survey: 400 damaged block containers, each refused with
# status 2 or extracted exactly, and 1,200 damaged plain archives, none
# read silently or leaving a wrong file.
test-survey: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L survey

# tar -I KelvraCC round trips of a generated tree over 2 GiB, at -0 with a
# worker per processor (about an hour per program on 13 free processors,
# some 13 processor-hours, two to three times that on a busy machine; about
# 7 GiB of scratch space in the build tree, removed after). KELVRA_LARGE_WORKERS sets the workers and
# KELVRA_LARGE_PROGRAMS the programs (see tests/cli/large_tar.py).
test-large: build
	cd $(BUILD) && ctest --output-on-failure -L large

demo: build
	sh tools/demo.sh $(BUILD)/bin

# Both programs beside the other compressors on book1, the Calgary files
# and their tar (BENCH_ARGS="--inputs large": the large input, fetched into
# build/bench/large/); table, CSV and pictures in $(BUILD)/bench/.
bench: build
	python3 bench/bench_programs.py --bin $(BUILD)/bin --corpus $(CORPUS) --out $(BUILD)/bench $(BENCH_ARGS)

dictionary:
	python3 tools/make_dictionary.py --output data/kelvra.dic

install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# Debian packages (kelvra, libkelvra-dev, python3-kelvra where the Python
# module is built) into $(PACKAGE_BUILD)/packages/, from a Release tree of
# their own laid out for the prefix /usr: the libraries in /usr/lib, beside
# ../share/kelvra/ where they find the word list, the Python package where
# Debian's python3 reads packages. Needs dpkg-dev and file.
package: setup
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib \
	    -DKELVRA_PYTHON_INSTALL_DIR=lib/python3/dist-packages -DKELVRA_BASH_COMPLETION=ON $(CMAKE_ARGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	rm -rf $(PACKAGE_BUILD)/packages
	cd $(PACKAGE_BUILD) && cpack
	@ls $(PACKAGE_BUILD)/packages/*.deb

# The packages' contents, dependencies and versions, and the programs, the
# Python package and a C program built with pkg-config, run from the
# packages unpacked into a scratch folder.
test-package: package
	python3 tests/package/debian_packages.py $(PACKAGE_BUILD) .

clean:
	rm -rf $(BUILD) $(DEBUG_BUILD) $(PACKAGE_BUILD)
