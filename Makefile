# Brushwell: `make run` starts the app against the local gateway simulator; `make test` runs every test;
# `make lint` runs the style and boundary checks.
BUILD_DIR ?= build
CMAKE_ARGS ?=
JOBS ?= 2

.PHONY: all deps node_modules configure build run test test-unit test-ui test-e2e lint clean

all: build

deps:
	@scripts/install-deps.sh

node_modules/.package-lock.json: package.json package-lock.json tools/lint/package.json
	npm ci --no-audit --no-fund
	@touch $@

node_modules: deps node_modules/.package-lock.json

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_ARGS)

configure: deps $(BUILD_DIR)/build.ninja

build: node_modules configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run-app.sh

test: build
	@scripts/run-tests.sh

test-unit: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test-ui: node_modules
	npx tsc --noEmit -p tsconfig.json
	npx vitest run

test-e2e: build
	@scripts/with-desktop.sh node --test --test-concurrency=1 e2e/

lint: node_modules
	@scripts/lint.sh

clean:
	rm -rf $(BUILD_DIR) dist

# The tarball install tree, the Debian package and, with a signing key and a base URL, the
# tarball's signature and latest.json (settings: scripts/package.sh). For example:
#   make package VERSION=1.4.0 SECRET_KEY_FILE=test.key BASE_URL='{{base_url}}/updates'
# Command-line settings reach the script through its environment.
.PHONY: package
package: node_modules
	JOBS=$(JOBS) scripts/package.sh

# libFuzzer targets of host/fuzz, built with clang into build/fuzz; `make test` runs each one
# briefly, this runs each for FUZZ_SECONDS (default 300).
.PHONY: fuzz
fuzz: deps
	FUZZ_BUILD_DIR=$(BUILD_DIR)/fuzz scripts/fuzz.sh long

# The benchmark table, printed and kept in bench/RESULTS.md (bench/run.sh); never part of `make test`.
.PHONY: bench
bench: node_modules configure
	BUILD_DIR=$(BUILD_DIR) JOBS=$(JOBS) bench/run.sh
