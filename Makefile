# The README's commands. Each one does its own set-up, so both work on a
# fresh machine.
BUILD    ?= build/release
SAN      ?= build/sanitize
JOBS     ?= $(shell nproc)
CMAKE    := cmake -G Ninja -DYARRA_WERROR=ON

.PHONY: setup build deb demo test test-release test-sanitize bench format clean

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

test: test-release test-sanitize

test-release: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 300

test-sanitize: setup
	$(CMAKE) -S . -B $(SAN) -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O0 -g1" -DYARRA_SANITIZE=ON >/dev/null
	cmake --build $(SAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SAN) -j $(JOBS) --output-on-failure --timeout 600

bench: setup
	$(CMAKE) -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DYARRA_BENCH=ON -DYARRA_WERROR=OFF >/dev/null
	cmake --build build/bench -j $(JOBS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
