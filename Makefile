# Thin wrapper: `make run` builds and starts the station in web mode,
# `make run-desktop` opens it as a desktop window, `make test` builds and
# runs every test, `make fuzz` builds and runs the coverage-guided fuzz targets.
BUILD ?= build
JOBS ?= $(shell nproc)
PORT ?= 8080
BIND ?= 127.0.0.1

.PHONY: deps build run run-desktop test bench bench-report fuzz clean

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/vyr-packet-desktop --web --bind $(BIND) --port $(PORT)

run-desktop: build
	@$(BUILD)/vyr-packet-desktop

test: build
	@scripts/run-tests.sh $(BUILD)

# The benchmarks are built by `make build`; this names them for a quick rebuild.
bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target $(notdir $(basename $(wildcard bench/*.cpp)))

# The built program measured from outside, with the goals beside the figures.
bench-report: build
	@$(BUILD)/station_bench

# Coverage-guided fuzzing with clang's libFuzzer in its own build folder;
# each target runs FUZZ_SECONDS (make fuzz FUZZ_SECONDS=600 for a long run).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DVYR_LIBFUZZER=ON -DVYR_WERROR=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
