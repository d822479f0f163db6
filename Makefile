# Quick start: `make test` (installs what is missing, builds, runs every test).
BUILD ?= build
JOBS ?= $(shell nproc)
GENERATOR := Ninja

.PHONY: all deps configure build test bench selftest screenshots run clean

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

# Pictures of the main windows over a generated sample archive, made
# offscreen with a throw-away home, into screenshots/.
screenshots: build
	@work=$$(mktemp -d) && trap 'rm -rf "$$work"' EXIT && \
	  archive=$$(./scripts/screenshot-sample "$$work/sample") && \
	  mkdir -p "$$work/home" "$$work/config" "$$work/cache" "$$work/data" "$$work/tmp" && \
	  mkdir -m 700 "$$work/runtime" && \
	  env HOME="$$work/home" XDG_CONFIG_HOME="$$work/config" XDG_CACHE_HOME="$$work/cache" \
	    XDG_DATA_HOME="$$work/data" XDG_RUNTIME_DIR="$$work/runtime" TMPDIR="$$work/tmp" \
	    $(BUILD)/application/shell/tarnwell --snapshot "$$archive" "$(CURDIR)/screenshots" && \
	  echo "Pictures in $(CURDIR)/screenshots"

run: build
	$(BUILD)/application/shell/tarnwell

bench: build
	./bench/run $(BUILD)

clean:
	rm -rf $(BUILD)
