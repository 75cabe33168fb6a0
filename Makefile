# Thin wrapper: `make run` builds and starts the station in web mode,
# `make run-desktop` opens it as a desktop window, `make test` builds and
# runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
PORT ?= 8080
BIND ?= 127.0.0.1

.PHONY: deps build run run-desktop test bench bench-report clean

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

clean:
	rm -rf $(BUILD)
