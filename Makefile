# make run: install what is needed, build, and start the program.
# make test: install what is needed, build, and run every test, including the checks of the
#   program as users get it (built without the tests, installed into build-release/installed).
# make install: that program, installed as one folder.
BUILD_DIR ?= build
# The program users get: built without the tests, so it has none of their hooks (WebDriver
# automation, the WORKERS_TEST_* variables). Its own folder: it never mixes with a test build.
RELEASE_BUILD_DIR ?= build-release
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: deps configure build release run demo test install clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Only the program and what it embeds: no test, benchmark or fuzz target.
release: deps
	cmake -S . -B $(RELEASE_BUILD_DIR) -G Ninja $(CMAKE_FLAGS) -DWORKERS_BUILD_TESTS=OFF
	cmake --build $(RELEASE_BUILD_DIR) -j $(JOBS) --target workers

run: build
	bash scripts/run.sh $(BUILD_DIR)

# make demo: the program against loopback stand-ins of the hosted services and a stand-in
# local backend (a test build), to sign in and walk every screen without the hosted service.
demo: build
	bash scripts/run.sh $(BUILD_DIR) --demo

# The release tests (tests/gtk/release_program_test.cpp) run the installed copy named here.
RELEASE_INSTALLED = $(abspath $(RELEASE_BUILD_DIR))/installed
test: build release
	rm -rf $(RELEASE_INSTALLED)
	cmake --install $(RELEASE_BUILD_DIR) --prefix $(RELEASE_INSTALLED)
	cd $(BUILD_DIR) && WORKERS_RELEASE_PROGRAM=$(RELEASE_INSTALLED)/workers \
	  ctest --output-on-failure -j $(JOBS) --timeout 300

# make install [PREFIX=<folder>]: the program as one folder the updater can replace.
PREFIX ?= $(HOME)/.local/opt/tavix
install: release
	cmake --install $(RELEASE_BUILD_DIR) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD_DIR) $(RELEASE_BUILD_DIR)
