# Parlivo: `make test` and `make run` set up what they need and build with CMake.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build test run bench clean

all: build

setup:
	bash scripts/setup

configure: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	bash scripts/run-tests $(BUILD)

run: build
	bash scripts/run-app $(BUILD)

bench: build
	bash scripts/run-bench $(BUILD)

clean:
	rm -rf $(BUILD)
