# The two commands of the README:
#   make demo   install what is missing, build, provision the default card, run the main jobs
#   make test   install what is missing, build four times (normal with -Werror, under
#               AddressSanitizer + UndefinedBehaviorSanitizer, under ThreadSanitizer,
#               and the fuzz targets), run every test in the first two, the thread
#               tests in the third, every fuzz target for a bounded time, and the
#               first build's tests once more under valgrind memcheck; then the 32-bit
#               Windows DLLs, cross-built, and their suite under Wine (make test-windows);
#               last the tree's shape (make check-structure)
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
WIN_BUILD  ?= build-win32
FUZZ_SECONDS ?= 30
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: all deps build build-asan build-tsan build-fuzz card test check check-asan check-tsan \
        fuzz fuzz-long valgrind demo bench install clean format deps-windows windows \
        test-windows check-structure

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORPIN_WERROR=ON

$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVORPIN_WERROR=ON \
	  -DVORPIN_SANITIZE=ON

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The normal build's suite.
check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite under the sanitizers; leaks inside SoftHSM2 itself are
# suppressed by module name. Allocation failures are tested, so the
# allocator answers null instead of aborting.
check-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# ThreadSanitizer: only the thread tests (label "threads") and what they
# need are built and run; any report fails the test. SoftHSM2 itself needs
# no suppression.
$(TSAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVORPIN_WERROR=ON \
	  -DVORPIN_TSAN=ON

build-tsan: deps $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target thread_tests

check-tsan: build-tsan
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	ctest --test-dir $(TSAN_BUILD) -L threads --output-on-failure

$(FUZZ_BUILD)/build.ninja: | deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DVORPIN_FUZZ=ON -DVORPIN_BUILD_TESTS=OFF

build-fuzz: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS (30 s each in CI); fuzz-long for an hour each.
fuzz: build-fuzz
	ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  scripts/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-long:
	$(MAKE) fuzz FUZZ_SECONDS=3600

# The normal build's suite with every test program under valgrind memcheck:
# fails on any memory error or definite leak (SoftHSM2's own suppressed).
valgrind: build
	python3 scripts/run-valgrind.py $(BUILD)

# The shape of the tree: the public headers together, POSIX headers only in
# platform/, no library or tool source over 600 lines (a few seconds).
check-structure:
	scripts/check-structure.sh

test: check check-asan check-tsan fuzz valgrind test-windows check-structure

# The 32-bit Windows DLLs, cross-built with mingw-w64 into $(WIN_BUILD)/bin
# with OpenSSL's libcrypto built once from Debian's source package
# ($(WIN_BUILD)/openssl; a later run finds it built). The Linux build, when
# there is one, verifies what the Windows build signs (tests/windows).
WIN_OPENSSL = $(CURDIR)/$(WIN_BUILD)/openssl
deps-windows:
	@scripts/install-deps.sh --windows

$(WIN_BUILD)/build.ninja: | deps-windows
	nice -n 10 scripts/build-openssl-mingw.sh $(WIN_BUILD) $(JOBS)
	cmake -S . -B $(WIN_BUILD) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORPIN_WERROR=ON -DOPENSSL_ROOT_DIR=$(WIN_OPENSSL) \
	  -DVORPIN_LINUX_BUILD=$(CURDIR)/$(BUILD)

windows: deps-windows $(WIN_BUILD)/build.ninja
	nice -n 10 scripts/build-openssl-mingw.sh $(WIN_BUILD) $(JOBS)
	cmake --build $(WIN_BUILD) -j $(JOBS)

# The Windows suite under Wine, in a Wine prefix of the build tree made once
# before the tests start (so that parallel tests do not each make one).
WINE_ENV = WINEPREFIX=$(CURDIR)/$(WIN_BUILD)/wineprefix WINEDEBUG=-all WINEARCH=win32 \
           WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
test-windows: windows
	$(WINE_ENV) wineboot -i >/dev/null 2>&1
	$(WINE_ENV) ctest --test-dir $(WIN_BUILD) --output-on-failure -j $(JOBS)

# The default card in $(BUILD)/card, made once and kept from then on (data
# wrapped for its keys stays openable); make demo and the tests reuse it.
card: build
	scripts/provision-card.sh $(BUILD)/card

demo: build
	scripts/demo.sh $(BUILD)

# The tools against the stock commands, whole processes, in one run (not part
# of make test): bench/compare.sh BUILD FILE_MIB TREE_FILES WRAP_MIB.
BENCH_ARGS ?=
bench: build
	ctest --test-dir $(BUILD) -R card.provision
	bench/compare.sh $(BUILD) $(BENCH_ARGS)

install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD)
