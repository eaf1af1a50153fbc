# Native tests: every kernel test compiled once per set and run against that
# set directly; the frame, the engine host and the shared object tested once.
include(${CMAKE_SOURCE_DIR}/cmake/GoogleTestSources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/EngineHost.cmake)
target_compile_definitions(korvo_engine_host PRIVATE KERNLIB_SHARED_LIBRARY="$<TARGET_FILE:kernlib>")

# Both sets, the frame and the export stubs as one static library, for direct
# calls.
add_library(kernlib_core STATIC ${KERNLIB_OBJECTS} "${KERNLIB_GENERATED}/KernelExports.gen.cpp")
target_compile_definitions(kernlib_core PRIVATE KERNLIB_ISA=frame)
target_link_libraries(kernlib_core PRIVATE kernlib_options PUBLIC kernlib_headers)

file(GLOB_RECURSE KERNLIB_SET_TESTS CONFIGURE_DEPENDS
  "${KERNLIB_TESTS_DIR}/runtime/*Tests.cpp" "${KERNLIB_TESTS_DIR}/rendering/*Tests.cpp")
list(FILTER KERNLIB_SET_TESTS EXCLUDE REGEX "/runtime/frame/")
file(GLOB_RECURSE KERNLIB_ONCE_TESTS CONFIGURE_DEPENDS
  "${KERNLIB_TESTS_DIR}/runtime/frame/*Tests.cpp"
  "${KERNLIB_TESTS_DIR}/library/*Tests.cpp"
  "${KERNLIB_TESTS_DIR}/host/*Tests.cpp"
  "${KERNLIB_TESTS_DIR}/differential/*Tests.cpp")

set(KERNLIB_TEST_LIBS kernlib_core korvo_engine_host gmock gtest)
kernlib_object_library(kernlib_tests_sse2 sse2 OPTIONS ${KERNLIB_SSE2_OPTIONS}
  SOURCES ${KERNLIB_SET_TESTS} LIBS ${KERNLIB_TEST_LIBS})
kernlib_object_library(kernlib_tests_avx2 avx2 OPTIONS ${KERNLIB_AVX2_OPTIONS}
  SOURCES ${KERNLIB_SET_TESTS} LIBS ${KERNLIB_TEST_LIBS})
kernlib_object_library(kernlib_tests_once frame
  SOURCES ${KERNLIB_ONCE_TESTS} LIBS ${KERNLIB_TEST_LIBS})

add_executable(kernlib_tests
  $<TARGET_OBJECTS:kernlib_tests_sse2> $<TARGET_OBJECTS:kernlib_tests_avx2>
  $<TARGET_OBJECTS:kernlib_tests_once>)
target_link_libraries(kernlib_tests PRIVATE ${KERNLIB_TEST_LIBS} gtest_main)
# Debian's libxxhash, the reference the hash kernels are checked against (the
# library itself links nothing).
find_library(KORVO_LIBXXHASH xxhash REQUIRED)
target_link_libraries(kernlib_tests PRIVATE ${KORVO_LIBXXHASH})
add_dependencies(kernlib_tests kernlib)
gtest_discover_tests(kernlib_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

if(KORVO_SANITIZE STREQUAL "asan")
  # The undefined-behaviour checks include float-to-int conversions.
  add_executable(kernlib_float_cast_probe "${KERNLIB_TESTS_DIR}/tools/FloatCastProbe.cpp")
  add_test(NAME sanitizers.float-cast-overflow-is-checked COMMAND kernlib_float_cast_probe)
  set_tests_properties(sanitizers.float-cast-overflow-is-checked PROPERTIES
    PASS_REGULAR_EXPRESSION "outside the range of representable values")
endif()

option(KORVO_BENCHMARKS "Build the kernlib benchmarks (Google Benchmark)" OFF)
if(KORVO_BENCHMARKS)
  find_package(benchmark REQUIRED)
  file(GLOB_RECURSE KERNLIB_BENCHMARKS CONFIGURE_DEPENDS "${KERNLIB_TESTS_DIR}/*Benchmark.cpp")
  # *SetBenchmark.cpp reach a set's own functions, not only its kernels: they
  # are compiled once per set, like the kernel tests.
  set(KERNLIB_SET_BENCHMARKS ${KERNLIB_BENCHMARKS})
  list(FILTER KERNLIB_SET_BENCHMARKS INCLUDE REGEX "SetBenchmark\\.cpp$")
  list(FILTER KERNLIB_BENCHMARKS EXCLUDE REGEX "SetBenchmark\\.cpp$")
  set(KERNLIB_BENCHMARK_LIBS kernlib_core korvo_engine_host benchmark::benchmark)
  kernlib_object_library(kernlib_benchmarks_sse2 sse2 OPTIONS ${KERNLIB_SSE2_OPTIONS}
    SOURCES ${KERNLIB_SET_BENCHMARKS} LIBS ${KERNLIB_BENCHMARK_LIBS})
  kernlib_object_library(kernlib_benchmarks_avx2 avx2 OPTIONS ${KERNLIB_AVX2_OPTIONS}
    SOURCES ${KERNLIB_SET_BENCHMARKS} LIBS ${KERNLIB_BENCHMARK_LIBS})
  add_executable(kernlib_benchmarks ${KERNLIB_BENCHMARKS}
    $<TARGET_OBJECTS:kernlib_benchmarks_sse2> $<TARGET_OBJECTS:kernlib_benchmarks_avx2>)
  target_compile_definitions(kernlib_benchmarks PRIVATE KERNLIB_ISA=frame)
  target_link_libraries(kernlib_benchmarks PRIVATE kernlib_core korvo_engine_host benchmark::benchmark_main
                        ${KORVO_LIBXXHASH})
  add_dependencies(kernlib_benchmarks kernlib)
endif()
