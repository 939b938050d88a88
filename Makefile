# Entry points for people and CI. Every target first makes sure the Debian
# packages the build needs are present.
.PHONY: all deps build test asan demo bench fuzz install clean screenshots

# The build's own make runs below this one; it is not to announce every
# folder it enters and leaves.
MAKEFLAGS += --no-print-directory

# Where `make install` puts the command, the library, its headers, the man
# page and the shell completions.
PREFIX ?= /usr/local

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default

test: build
	@ctest --preset default

asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan
	@ctest --preset asan

# The console's screenshots, taken by its browser test; the calendar's is
# the README's.
screenshots: build
	@ctest --preset default -R console_browser_test
	@mkdir -p docs/images
	@cp build/default/screenshots/console-calendar.png docs/images/console-calendar.png

demo: build
	@scripts/demo build/default

bench: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release
	@scripts/bench build/release

fuzz: deps
	@scripts/fuzz $(or $(FUZZ_SECONDS),60)

install: build
	@cmake --install build/default --prefix "$(PREFIX)"

clean:
	rm -rf build
