# make        builds everything into build/dist/
# make test   installs what is missing, builds, and runs every test (native and under Wine)
# make demo   packs the example launcher and runs it under Wine with the log on
# make soak   installs, starts, stops and removes a service fifty times under Wine
# make fuzz   feeds mutated inputs to the launcher's parsing code, FUZZ_SECONDS per target
# make bench  measures the launcher against its floor (table in build/bench/bench.txt)
# make release        builds the release archives and SHA256SUMS into build/release/
# make release-check  builds the release twice in two copies of the sources, compares the bytes
# make reference  writes docs/descriptor-reference.md from the settings table
# make bench-peers  measures the service beside NSSM and procrun (table in build/bench/peers.txt)
BUILD_TYPE ?= Release
WIN := build/win
NATIVE := build/native

.PHONY: all deps build test bench bench-peers demo soak fuzz release release-check reference clean

all: build

deps:
	@scripts/setup-deps

build: deps
	cmake -S . -B $(WIN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	cmake --build $(WIN) -j $$(nproc)
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	cmake --build $(NATIVE) -j $$(nproc)

test: build
	scripts/run-tests
	scripts/bench --smoke

bench: build
	scripts/bench

# Fetches NSSM and procrun on its first run; PEERS_ROUNDS rounds (default 15).
PEERS_ROUNDS ?= 15
bench-peers: build
	scripts/bench-peers --rounds $(PEERS_ROUNDS)

demo: build
	scripts/demo

# Fifty service cycles under Wine's SCM (make test runs three); SOAK_CYCLES changes it.
SOAK_CYCLES ?= 50
soak: build
	TARVO_SOAK_CYCLES=$(SOAK_CYCLES) scripts/with-wine scripts/wine-run $(WIN)/tests/soak/service_soak.exe

# Each fuzz target for FUZZ_SECONDS; findings land in build/fuzz-findings.
FUZZ_SECONDS ?= 30
fuzz: build
	scripts/with-wine scripts/wine-run $(WIN)/tests/fuzz/tarvo_fuzz.exe --corpus "Z:$(CURDIR)/tests/fuzz/corpus" \
	  --findings "Z:$(CURDIR)/build/fuzz-findings" --seconds $(FUZZ_SECONDS)

release: deps
	scripts/release

# Two builds from scratch without the compiler cache: longer than make test wants to
# wait, so CI runs it after make test.
release-check: deps
	scripts/release-check

# The descriptor reference is generated from the settings table; a pack test fails when the
# committed page differs.
reference:
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	cmake --build $(NATIVE) --target tarvo-reference
	$(NATIVE)/tools/pack/tarvo-reference > docs/descriptor-reference.md

clean:
	rm -rf build
