# Set-up and everyday commands. Everything built lands in build/ (programs and sync.ocx in build/bin/).
BUILD    ?= build
SANITIZE ?= build/sanitize
JOBS     ?= $(shell nproc)
FUZZ_SECONDS ?= 20

.PHONY: all deps configure build test check-configs demo bench sanitize clean package update-medium test-package abi-check abi-baseline

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Everything but the Debian package test (make test-package), which installs and removes packages.
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE package

# The builds without Qt Widgets and without GStreamer, each with the tests that apply, and the one
# without tests (no GoogleTest or Google Benchmark) (build/configs).
check-configs: deps
	@JOBS=$(JOBS) scripts/check-configs $(BUILD)/configs

# The Debian packages calmora, calmora-sync, calmora-sync-dev and python3-calmora in $(BUILD)/packages.
package: build
	@cd $(BUILD) && cpack -G DEB

# CLMUpdate with the new sync.ocx and mt.mp2 in $(BUILD)/update-medium, and a tarball of it.
update-medium: build
	@cmake --build $(BUILD) --target update-medium

# Builds the packages, runs lintian, installs them with apt, plays the demo lesson from the installed
# programs and removes them again (needs root or sudo).
test-package: build
	@cd $(BUILD) && ctest --output-on-failure -L package

# sync.ocx's interface (C++ headers, C ABI) against the baseline in control/abi/ (also a test), and
# recording a new baseline after the API version was raised (control/API-CHANGES.md says how).
# FORCE=1 records a change under the same version (one not yet released).
abi-check: build
	@scripts/abi-check check $(BUILD)

abi-baseline: build
	@scripts/abi-check update $(BUILD) $(if $(FORCE),--force)

demo: build
	@scripts/demo $(BUILD)

bench: build
	@scripts/bench $(BUILD)

# A separate ASan+UBSan build (clang) running every test, then each fuzz target for a bounded time.
sanitize: deps
	@cmake -S . -B $(SANITIZE) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DCALMORA_SANITIZE=ON -DCALMORA_FUZZ=ON >/dev/null
	@cmake --build $(SANITIZE) -j $(JOBS)
	@cd $(SANITIZE) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) -LE no-sanitize
	@scripts/run-fuzzers $(SANITIZE) $(FUZZ_SECONDS)

# The house style (.clang-format): check it, or apply it to every C++ file git tracks.
format-check: deps
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

format: deps
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
