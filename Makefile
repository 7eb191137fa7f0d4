# The two commands of the README: `make run` and `make test` (and `make bench`).
SHELL := /bin/bash
ROOT := $(CURDIR)
JOBS ?= $(shell nproc)
# End-to-end files at once: each runs the sanitized application and a browser.
# An end-to-end file keeps about two cores busy (the application, Chromium and the fake venues), so
# one file runs per two cores: more at once made the pages' waits time out on a loaded machine. On
# two cores, two at a time took each file about 1.8 times as long and the whole set only a tenth less:
# the files are short of CPU there, not waiting on timers.
E2E_JOBS ?= $(shell echo $$(( ($(JOBS) + 1) / 2 )))
export CCACHE_BASEDIR := $(ROOT)
export CCACHE_NOHASHDIR := 1
export CCACHE_MAXSIZE ?= 20G

TEST_DIR := build/test
RUN_DIR := build/run
BENCH_DIR := build/bench

CMAKE_COMMON := -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++

.PHONY: all setup run test build-test build-run bench web clean

all: build-run

setup:
	@scripts/setup

web: setup
	@if [ -f web/package.json ]; then (cd web && npm run --silent build); fi

build-run: setup web
	@cmake -S . -B $(RUN_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(RUN_DIR) -j $(JOBS) --target tarnwick

run: build-run
	@$(RUN_DIR)/src/app/tarnwick $(ARGS)

build-test: setup web
	@cmake -S . -B $(TEST_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DTW_SANITIZE=ON -DTW_BENCH=ON >/dev/null
	@start=$$(date +%s); cmake --build $(TEST_DIR) -j $(JOBS); rc=$$?; \
	  echo "build time: $$(( $$(date +%s) - start )) s"; exit $$rc

test: build-test
	@cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 300
	@if [ -f web/package.json ]; then (cd web && npm test --silent); fi
	@for g in tests/golden/*.mjs; do node $$g --check || exit 1; done
	@TARNWICK_BIN=$(ROOT)/$(TEST_DIR)/src/app/tarnwick TARNWICK_FAKE_VENUES=$(ROOT)/$(TEST_DIR)/tests/fakes/tw_fake_venues \
	  node scripts/e2e.mjs --jobs $(E2E_JOBS) --times $(TEST_DIR)/e2e-times.json

bench: setup web
	@cmake -S . -B $(BENCH_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DTW_BENCH=ON >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	@failed=(); \
	  for b in $(BENCH_DIR)/bench/bench_*; do [ -x "$$b" ] || continue; "$$b" || failed+=("$$b"); done; \
	  for b in bench/page/*.mjs bench/load/*.mjs; do [ -f "$$b" ] || continue; node "$$b" || failed+=("$$b"); done; \
	  if (($${#failed[@]})); then echo "bench: failed: $${failed[*]}" >&2; exit 1; fi

clean:
	rm -rf build
