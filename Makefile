# Thin wrapper: `make run` builds and starts the station in web mode,
# `make run-desktop` opens it as a desktop window, `make test` builds and
# runs every test, `make fuzz` builds and runs the coverage-guided fuzz targets.
BUILD ?= build
RELEASE_BUILD ?= build-release
JOBS ?= $(shell nproc)
PORT ?= 8080
BIND ?= 127.0.0.1

.PHONY: deps deps-test build program run run-desktop test release-check bench bench-report fuzz clean

deps:
	@scripts/install-deps.sh run

deps-test:
	@scripts/install-deps.sh test

# Everything, tests included, warnings as errors (the project's own build).
CONFIGURE_BUILD = cmake -S . -B $(BUILD) -G Ninja -DBUILD_TESTING=ON -DVYR_WERROR=ON >/dev/null
build: deps-test
	@$(CONFIGURE_BUILD)
	@cmake --build $(BUILD) -j $(JOBS)

# The program alone. A fresh build folder is configured without the tests,
# so running needs none of their packages; one that has them keeps them.
program: deps
	@cmake -S . -B $(BUILD) -G Ninja $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DBUILD_TESTING=OFF) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target vyr-packet-desktop

run: program
	@$(BUILD)/vyr-packet-desktop --web --bind $(BIND) --port $(PORT)

run-desktop: program
	@$(BUILD)/vyr-packet-desktop

# The test build and the Release check build side by side, then the tests.
test: deps-test
	@$(CONFIGURE_BUILD)
	@scripts/run-tests.sh $(BUILD) $(RELEASE_BUILD)

# The packager's build of the README, program only, warnings as errors.
release-check: deps-test
	@scripts/check-release-build.sh $(RELEASE_BUILD)

# The benchmarks are built by `make build`; this names them for a quick rebuild.
bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target $(notdir $(basename $(wildcard bench/*.cpp)))

# The built program measured from outside: each figure over its rounds, the
# floors beside it, and the machine's load.
bench-report: build
	@$(BUILD)/station_bench

# Coverage-guided fuzzing with clang's libFuzzer in its own build folder;
# each target runs FUZZ_SECONDS (make fuzz FUZZ_SECONDS=600 for a long run).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/install-deps.sh fuzz
	@scripts/configure-fuzz.sh $(FUZZ_BUILD)
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD) $(FUZZ_BUILD)
