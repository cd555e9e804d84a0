# make test   install deps, build (ASan+UBSan), run every test (each fuzzer over its seeds among them), build and test the page
# make bench  optimised build and every benchmark
# make run    install deps, build, start the program (the window with a display, else --serve)
# make run-build  what `make run` builds, without starting it
# make fuzz   build the fuzzers with clang and run each for FUZZ_SECONDS (30)
# make format      rewrite C++ (clang-format) and the page (prettier) in place
# make format-check  fail on any file that `make format` would change (CI runs it first)
# make lint        clang-tidy over the test build's sources, eslint over the page
# make lint-ci     what CI lints after make test: clang-tidy over the C++ files changed since the last landing, eslint over the page
# make test-loaded  build, then run the whole ctest suite RUNS times (3) with every core kept busy; not part of CI
# make test-tsan    the threaded libraries and command slices and their tests under ThreadSanitizer; not part of CI
# make test-stress  the streaming suites N times (20) on two cores while the other cores are kept busy; not part of CI

JOBS ?= $(shell nproc)
TEST_DIR  := build/test
FUZZ_DIR  := build/fuzz
BENCH_DIR := build/release
RUN_DIR   := build/run
TSAN_DIR  := build/tsan
FUZZ_SECONDS ?= 30
# One compiler cache for every checkout of the project.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: deps run run-build test test-loaded test-tsan test-stress unit fuzz page page-unit bench clean format format-check lint lint-ci

deps:
	scripts/install-deps

$(TEST_DIR)/build.ninja:
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_WERROR=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O0"

unit: deps $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)
	ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)

$(FUZZ_DIR)/build.ninja:
	CC=clang-19 CXX=clang++-19 cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DVELMORA_WERROR=ON -DVELMORA_FUZZ=ON -DVELMORA_FUZZ_SECONDS=$(FUZZ_SECONDS)

fuzz: deps $(FUZZ_DIR)/build.ninja
	cmake -S . -B $(FUZZ_DIR) -DVELMORA_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target velmora_fuzzers
	ctest --test-dir $(FUZZ_DIR) --output-on-failure -j $(JOBS)

page: deps
	cd ui && npm run build && npm test

# The test build has already built and type-checked the page (it embeds it).
page-unit: deps
	cd ui && npm test

test: unit page-unit

RUNS ?= 3
test-loaded: deps $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)
	RUNS=$(RUNS) JOBS=$(JOBS) scripts/test-loaded $(TEST_DIR)

# The suites whose code runs on more than one thread: the runtime, SSH,
# sessions, local shells, consoles, files, the bridge, the page server and the
# command slices that drive them.
THREADED_TESTS := velmora_runtime_tests velmora_ssh_tests velmora_ssh_integration_tests velmora_session_tests \
  velmora_localpty_tests velmora_console_tests velmora_files_tests velmora_files_client_tests velmora_bridge_tests \
  velmora_shell_tests velmora_commands_tests velmora_connect_device_tests velmora_files_commands_tests \
  velmora_local_terminal_tests velmora_terminal_sessions_tests velmora_session_records_tests \
  velmora_chat_commands_tests velmora_pcap_commands_tests
THREADED_REGEX := ^($(subst $(eval) ,|,$(strip $(THREADED_TESTS))))$$

# Warnings are the test build's business: optimised, GCC 12 warns falsely in coroutine frames.
$(TSAN_DIR)/build.ninja:
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_TSAN=ON -DVELMORA_WERROR=OFF \
	  -DCMAKE_CXX_FLAGS_DEBUG="-g1"

test-tsan: deps $(TSAN_DIR)/build.ninja
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(THREADED_TESTS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/tsan.supp" \
	  ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS) -R '$(THREADED_REGEX)'

N ?= 20
STRESS_TESTS := velmora_terminal_sessions_tests velmora_local_terminal_tests velmora_connect_device_tests \
  velmora_files_tests velmora_files_client_tests velmora_files_commands_tests velmora_shell_tests
test-stress: deps $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS) --target $(STRESS_TESTS)
	N=$(N) scripts/test-stress $(TEST_DIR) $(STRESS_TESTS)

$(BENCH_DIR)/build.ninja:
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON -DVELMORA_TESTS=OFF

bench: deps $(BENCH_DIR)/build.ninja
	cmake --build $(BENCH_DIR) -j $(JOBS)
	scripts/run-benchmarks $(BENCH_DIR)

$(RUN_DIR)/build.ninja:
	cmake -S . -B $(RUN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF

run-build: deps $(RUN_DIR)/build.ninja
	cmake --build $(RUN_DIR) -j $(JOBS) --target velmora

run: run-build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then $(RUN_DIR)/src/app/velmora; \
	else echo "no display: serving the page; open the address below in a browser"; $(RUN_DIR)/src/app/velmora --serve; fi

clean:
	rm -rf build

# Our C++ sources; generated files live under build/ and are not listed.
CXX_SOURCES = git ls-files -z -- 'src/*.cpp' 'src/*.hpp' 'libs/*.cpp' 'libs/*.hpp' 'bench/*.cpp' 'bench/*.hpp'

format: deps
	$(CXX_SOURCES) | xargs -0 -r -P $(JOBS) -n 50 clang-format-19 -i
	cd ui && npx prettier --write --log-level warn .

format-check: deps
	$(CXX_SOURCES) | xargs -0 -r -P $(JOBS) -n 50 clang-format-19 --dry-run --Werror
	cd ui && npx prettier --check --log-level warn .

lint: deps $(TEST_DIR)/build.ninja
	scripts/lint $(TEST_DIR) $(JOBS)

# A whole clang-tidy run takes about 90 minutes on two cores; scripts/lint says what lint-ci picks.
lint-ci: deps $(TEST_DIR)/build.ninja
	scripts/lint --changed $(TEST_DIR) $(JOBS)
