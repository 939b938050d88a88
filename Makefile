# Entry points for people and CI. Every target first makes sure the Debian
# packages the build needs are present.
.PHONY: all deps build test asan demo bench fuzz clean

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

demo: build
	@scripts/demo build/default

bench: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release
	@scripts/bench build/release

fuzz: deps
	@scripts/fuzz $(or $(FUZZ_SECONDS),60)

clean:
	rm -rf build
