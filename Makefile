# Entry points for a new machine: `make run` and `make test`. Both install what they need.
BUILD_DIR ?= build
ASAN_BUILD_DIR ?= build-asan
TSAN_BUILD_DIR ?= build-tsan
FUZZ_BUILD_DIR ?= build-fuzz
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build run test test-asan test-tsan fuzz clean

all: build

setup:
	@scripts/setup

configure: setup
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Only what the demo runs (the program, the demo package and its classmate), not the tests and
# benchmarks.
# ARGS are more arguments for the shell, e.g. make run ARGS="-module:setting".
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tarn demo_package tarn-classmate
	scripts/run-demo $(BUILD_DIR) $(ARGS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# Unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: setup
	cmake -S . -B $(ASAN_BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DTARN_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
		ctest --test-dir $(ASAN_BUILD_DIR) --output-on-failure -j $(JOBS) -L unit

# The unit tests of the threaded parts under ThreadSanitizer: the task pool, the HTTP client,
# the object-storage upload, the crash service, logging, the cache database, the SDK stand-ins,
# the classroom core and the classroom modules. Only their targets are built; the tests of
# targets not built are left out. Qt, glibc and the other system libraries are not instrumented:
# the memory functions they call (malloc, memmove ...) are not counted as their accesses, since
# the locks around them are invisible (ignore_noninstrumented_modules).
TSAN_TARGETS = thread_tests http_tests oss_tests crash_tests log_tests common_tests database_tests \
	sdk_tests tic_tests classroom_tests classroom_module_unit_tests
test-tsan: setup
	cmake -S . -B $(TSAN_BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DTARN_TSAN=ON -DTARN_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target $(TSAN_TARGETS)
	TSAN_OPTIONS="halt_on_error=1 ignore_noninstrumented_modules=1 suppressions=$(CURDIR)/tests/tsan.supp" \
		ctest --test-dir $(TSAN_BUILD_DIR) --output-on-failure -j $(JOBS) -L unit -E '_NOT_BUILT$$'

# Every libFuzzer target (clang, AddressSanitizer and UBSan) for FUZZ_SECONDS each, several at
# a time; fails on the first crash, leak or broken property (the input is kept, see
# scripts/run-fuzz).
fuzz: setup
	cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ -DTARN_FUZZ=ON -DTARN_BUILD_TESTS=OFF -DTARN_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target tarn_fuzz
	scripts/run-fuzz $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(TSAN_BUILD_DIR) $(FUZZ_BUILD_DIR)
