# Thin wrapper: `make run` builds and starts the station, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
PORT ?= 8080
BIND ?= 127.0.0.1

.PHONY: deps build run test bench clean

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/vyr-packet-desktop --web --bind $(BIND) --port $(PORT)

test: build
	@scripts/run-tests.sh $(BUILD)

bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target $(notdir $(basename $(wildcard bench/*.cpp)))

clean:
	rm -rf $(BUILD)
