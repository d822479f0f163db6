# Quick start: `make test` (installs what is missing, builds, runs every test).
BUILD ?= build
JOBS ?= $(shell nproc)
GENERATOR := Ninja

.PHONY: all deps configure build test bench selftest run clean

all: build

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWELL_BUILD_BENCH=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

selftest: build
	@folder=$$(mktemp -d) && echo "Self-test folder: $$folder" && $(BUILD)/application/shell/tarnwell --selftest "$$folder"

run: build
	$(BUILD)/application/shell/tarnwell

bench: build
	./bench/run $(BUILD)

clean:
	rm -rf $(BUILD)
