# Flags every Windows target shares: static runtime, and DWARF 4 so that
# Wine's debug-help library can read the symbols of our binaries.
add_compile_options(-gdwarf-4 -Wall -Wextra)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
add_link_options(-static -Wl,--build-id)
# Programs and DLLs side by side, as the tests load them.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")

# Every Windows test runs under Wine in the build tree's own prefix. The
# fixture creates the prefix before any test and waits for its server after.
set(KORVO_WINE_RUN "${CMAKE_SOURCE_DIR}/tools/wine-run")
add_test(NAME wine.prefix COMMAND "${KORVO_WINE_RUN}" --init)
set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine)
add_test(NAME wine.server-exit COMMAND "${KORVO_WINE_RUN}" --wait)
set_tests_properties(wine.server-exit PROPERTIES FIXTURES_CLEANUP wine)

# Their windows open on the build tree's own X display, up before the first
# Wine process and down after the last; screenshots stay in its folder.
set(KORVO_VIRTUAL_DISPLAY "${CMAKE_SOURCE_DIR}/tests/support/virtual_display.py")
set(KORVO_VIRTUAL_DISPLAY_DIR "${CMAKE_BINARY_DIR}/bin/virtual-display")
add_test(NAME virtual_display.start COMMAND python3 "${KORVO_VIRTUAL_DISPLAY}" start "${KORVO_VIRTUAL_DISPLAY_DIR}")
set_tests_properties(virtual_display.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 60)
set_tests_properties(wine.prefix PROPERTIES DEPENDS virtual_display.start)
add_test(NAME virtual_display.stop COMMAND python3 "${KORVO_VIRTUAL_DISPLAY}" stop "${KORVO_VIRTUAL_DISPLAY_DIR}")
set_tests_properties(virtual_display.stop PROPERTIES FIXTURES_CLEANUP wine DEPENDS wine.server-exit)

include(${CMAKE_SOURCE_DIR}/cmake/GoogleTestSources.cmake)

# korvo_add_wine_test(NAME [TEST_PREFIX PREFIX] SOURCES... LIBS...): one
# GoogleTest program whose cases ctest runs one by one under Wine, their
# names after PREFIX.
function(korvo_add_wine_test name)
  cmake_parse_arguments(ARG "" "TEST_PREFIX" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} gmock gtest_main)
  set(prefix)
  if(ARG_TEST_PREFIX)
    set(prefix TEST_PREFIX "${ARG_TEST_PREFIX}")
  endif()
  gtest_discover_tests(${name}
    ${prefix}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 120)
endfunction()
