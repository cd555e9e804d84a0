# Helpers shared by every folder: warnings, sanitizers, tests, fuzzers, benchmarks.

set(VELMORA_WARNINGS -Wall -Wextra -Wpedantic)
# GCC 12 reports -Wrestrict falsely inside libstdc++'s string code at -O2/-O3.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND VELMORA_WARNINGS -Wno-restrict)
  # GCC 12 reports -Wmaybe-uninitialized falsely inside std::optional/std::expected copies when optimising.
  list(APPEND VELMORA_WARNINGS $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized>)
endif()
if(VELMORA_WERROR)
  list(APPEND VELMORA_WARNINGS -Werror)
endif()

if(VELMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELMORA_FUZZ needs clang (configure with CXX=clang++-19)")
  endif()
  # -O0: compiling at -O1 costs twice the time, and the fuzzers run briefly.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -g1 -O0)
  add_link_options(-fsanitize=address,undefined)
elseif(VELMORA_TSAN)
  # Asio's and the runtime's waits are seen through the pthread calls TSan
  # intercepts; -O1 keeps the instrumented tests quick enough to stress.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=thread)
  # Asio's handler fences are not modelled by TSan, which sees the mutexes
  # and atomics beside them; a race they would hide shows as a report.
  list(APPEND VELMORA_WARNINGS -Wno-tsan)
elseif(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # The tests start these programs hundreds of times; as position-dependent
  # executables the loader has millions fewer relocations to apply per start.
  set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
  add_compile_options(-fno-pie)
  add_link_options(-no-pie)
endif()

# Each test executable carries its own copy of the libraries: the debug
# sections compressed and archives that point at the objects instead of
# copying them keep the test build a few gigabytes, not a dozen.
if(VELMORA_SANITIZE OR VELMORA_TSAN)
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_C_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_C_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")

# GModule's pkg-config flags export every symbol of the program for lookup by
# name, which nothing here does; dropped, the dynamic symbol table stays small.
function(velmora_drop_export_dynamic target)
  get_target_property(options ${target} INTERFACE_LINK_OPTIONS)
  if(options)
    list(REMOVE_ITEM options "-Wl,--export-dynamic")
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_OPTIONS "${options}")
  endif()
endfunction()

# Applies our warning set to one of our own targets.
function(velmora_target_warnings target)
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS})
endfunction()

# Compiles a target's sources in batches: the shared headers' templates
# (nlohmann::json, asio, gtest) are then instantiated once per batch instead of
# once per file. A file that must stay alone gets SKIP_UNITY_BUILD_INCLUSION.
option(VELMORA_UNITY "Compile each target's sources in batches (unity build)" ON)
# GCC takes every source but the first of a batch for a header and then
# reports coroutine frames and anonymous-namespace types as -Wsubobject-linkage.
if(VELMORA_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND VELMORA_WARNINGS -Wno-subobject-linkage)
endif()
function(velmora_unity target batch)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${VELMORA_UNITY} UNITY_BUILD_BATCH_SIZE ${batch})
endfunction()

# velmora_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Headers live in include/velmora/<area>/, sources in src/.
function(velmora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  velmora_target_warnings(${name})
  velmora_unity(${name} 8)
  set_property(GLOBAL APPEND PROPERTY VELMORA_LIBRARIES ${name})
endfunction()

# velmora_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s])
# One executable per suite; ctest runs it as one test.
function(velmora_test name)
  if(NOT VELMORA_TESTS OR VELMORA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELMORA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  velmora_target_warnings(${name})
  velmora_unity(${name} 0)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# velmora_fuzzer(NAME SOURCES ... [DEPS ...] [CORPUS dir])
# In the fuzz configuration a libFuzzer target that ctest runs for
# VELMORA_FUZZ_SECONDS; in the test build the same target replays its seeds.
set(VELMORA_FUZZ_SECONDS 60 CACHE STRING "Seconds each fuzzer runs under ctest")
function(velmora_fuzzer name)
  if(NOT VELMORA_FUZZ AND NOT VELMORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  set(seeds "")
  if(ARG_CORPUS)
    set(seeds "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS}")
  endif()
  if(NOT VELMORA_FUZZ)
    add_executable(${name} ${ARG_SOURCES} "${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp")
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    velmora_target_warnings(${name})
    velmora_unity(${name} 0)
    add_test(NAME ${name} COMMAND ${name} ${seeds})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS "fuzz-replay"
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  velmora_target_warnings(${name})
  velmora_unity(${name} 0)
  add_dependencies(velmora_fuzzers ${name})
  set(work "${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus")
  file(MAKE_DIRECTORY "${work}")
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${VELMORA_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
            -print_final_stats=1 "${work}" ${seeds})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()

# velmora_benchmark(NAME SOURCES ... [DEPS ...])
function(velmora_benchmark name)
  if(NOT VELMORA_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  velmora_target_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY VELMORA_BENCHMARKS ${name})
endfunction()
