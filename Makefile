# Entry points for people and CI. Every target first makes sure the Debian
# packages the build needs are present.
.PHONY: all deps build test asan tsa demo demo-restic bench fuzz install clean screenshots

# The build's own make runs below this one; it is not to announce every
# folder it enters and leaves.
MAKEFLAGS += --no-print-directory

# How many compilers and tests run at once: JOBS=N, else make's own -jN,
# else the machine's processors up to 8. (make's -j is only seen while a
# recipe runs, so these expand there.)
MAKE_J = $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS)))
PROCESSORS := $(shell n=$$(nproc 2>/dev/null || echo 1); [ "$$n" -gt 8 ] && n=8; echo $$n)
JOBS_USED = $(or $(JOBS),$(MAKE_J),$(PROCESSORS))
# The build's own make gets the count above, not this make's job server.
BUILD = MAKEFLAGS=--no-print-directory cmake --build

# Where `make install` puts the command, the library, its headers, the man
# page and the shell completions.
PREFIX ?= /usr/local

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake --preset default >/dev/null
	@$(BUILD) --preset default -j $(JOBS_USED)

test: build
	@ctest --preset default -j $(JOBS_USED)

asan: deps
	@cmake --preset asan >/dev/null
	@$(BUILD) --preset asan -j $(JOBS_USED)
	@ctest --preset asan -j $(JOBS_USED)

# The console's screenshots, taken by its browser test; the calendar's is
# the README's.
screenshots: build
	@ctest --preset default -R console_browser_test
	@mkdir -p docs/images
	@cp build/default/screenshots/console-calendar.png docs/images/console-calendar.png

# The library and the command built with clang, every lock annotation
# checked: an unguarded access to a member guarded by a mutex fails the build.
tsa: deps
	@cmake --preset tsa >/dev/null
	@$(BUILD) --preset tsa -j $(JOBS_USED)

demo: build
	@scripts/demo build/default

demo-restic: build
	@scripts/demo-restic build/default

bench: deps
	@cmake --preset release >/dev/null
	@$(BUILD) --preset release -j $(JOBS_USED)
	@scripts/bench build/release

fuzz: deps
	@FUZZ_BUILD_JOBS=$(JOBS_USED) scripts/fuzz $(or $(FUZZ_SECONDS),60)

install: build
	@cmake --install build/default --prefix "$(PREFIX)"

clean:
	rm -rf build
