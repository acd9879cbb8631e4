# The README's commands. Each one does its own set-up, so both work on a
# fresh machine.
BUILD    ?= build/release
SAN      ?= build/sanitize
TSAN     ?= build/tsan
FUZZ     ?= build/fuzz
JOBS     ?= $(shell nproc)
TIME     ?= 60
CMAKE    := cmake -G Ninja -DYARRA_WERROR=ON

.PHONY: setup build deb demo test lint layout test-release test-sanitize test-tsan fuzz bench format clean

setup:
	bash scripts/setup

build: setup
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The Debian package, in $(BUILD).
deb: build
	cd $(BUILD) && cpack -G DEB

demo: build
	bash scripts/demo $(BUILD)

test: layout test-release test-sanitize

# Formatting and clang-tidy; needs only a compilation database, so it runs
# before anything is compiled. That database's build compiles each source on
# its own: a unity build's lists only its batches.
lint: setup
	$(CMAKE) -S . -B build/lint -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYARRA_UNITY=OFF >/dev/null
	bash scripts/lint build/lint $(JOBS)

# The same without clang-tidy: what make test checks.
layout: setup
	LINT_TIDY=0 bash scripts/lint $(BUILD) $(JOBS)

test-release: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 300

test-sanitize: setup
	$(CMAKE) -S . -B $(SAN) -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O0 -g1" -DYARRA_SANITIZE=ON >/dev/null
	cmake --build $(SAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SAN) -j $(JOBS) --output-on-failure --timeout 600

# Every test under ThreadSanitizer; not part of `make test`.
test-tsan: setup
	$(CMAKE) -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYARRA_TSAN=ON >/dev/null
	cmake --build $(TSAN) -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir $(TSAN) -j $(JOBS) --output-on-failure --timeout 600

# Builds the fuzz targets with libFuzzer, ASan and UBSan, and runs each on its
# corpus for TIME seconds; not part of `make test`.
fuzz:
	bash scripts/setup fuzz
	$(CMAKE) -S . -B $(FUZZ) -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYARRA_SANITIZE=ON -DYARRA_LIBFUZZER=ON >/dev/null
	cmake --build $(FUZZ) -j $(JOBS) --target fuzz_all
	bash scripts/fuzz $(FUZZ) $(TIME)

# The benchmarks with their tree generator and floor programs, in
# build/bench; bench/README.md says how to run them.
bench: setup
	$(CMAKE) -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DYARRA_BENCH=ON -DYARRA_WERROR=OFF >/dev/null
	cmake --build build/bench -j $(JOBS)

format:
	clang-format-16 -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
