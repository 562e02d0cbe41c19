# make run: install what is needed, build, and start the program.
# make test: install what is needed, build, and run every test.
BUILD_DIR ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: deps configure build run demo test install clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	bash scripts/run.sh $(BUILD_DIR)

# make demo: the program against loopback stand-ins of the hosted services and a stand-in
# local backend (a test build), to sign in and walk every screen without the hosted service.
demo: build
	bash scripts/run.sh $(BUILD_DIR) --demo

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

# make install [PREFIX=<folder>]: the program as one folder the updater can replace.
# Build it without the tests (CMAKE_FLAGS=-DWORKERS_BUILD_TESTS=OFF) for a copy to use.
PREFIX ?= $(HOME)/.local/opt/tavix
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD_DIR)
