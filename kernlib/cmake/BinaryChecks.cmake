# Checks of the built library by independent tools on the Linux side, and
# for each check a library that breaks its rule, which it must reject.
if(WIN32)
  set(KERNLIB_OBJDUMP x86_64-w64-mingw32-objdump)
  set(KERNLIB_BINARY_FORMAT pe)
else()
  set(KERNLIB_OBJDUMP objdump)
  set(KERNLIB_BINARY_FORMAT elf)
endif()
set(KERNLIB_CHECK_EXPORTS "${Python3_EXECUTABLE}" "${KERNLIB_TOOLS_DIR}/check_exports.py"
    --format ${KERNLIB_BINARY_FORMAT} --objdump ${KERNLIB_OBJDUMP}
    --expected "${KERNLIB_GENERATED}/kernlib.exports")
set(KERNLIB_CHECK_SSE2_SET "${Python3_EXECUTABLE}" "${KERNLIB_TOOLS_DIR}/check_sse2_set.py"
    --objdump ${KERNLIB_OBJDUMP})

add_test(NAME kernlib.exports COMMAND ${KERNLIB_CHECK_EXPORTS} "$<TARGET_FILE:kernlib>")
add_test(NAME kernlib.sse2-set-instructions COMMAND ${KERNLIB_CHECK_SSE2_SET} "$<TARGET_FILE:kernlib>")

add_library(kernlib_check_fixture SHARED "${KERNLIB_TESTS_DIR}/tools/CheckFixture.cpp")
set_target_properties(kernlib_check_fixture PROPERTIES PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/check-fixture"
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/check-fixture")
if(WIN32)
  kernlib_link_without_runtime(kernlib_check_fixture)
endif()
set(KERNLIB_EXPECT_FAILURE "${Python3_EXECUTABLE}" "${KERNLIB_TESTS_DIR}/tools/expect_failure.py")
add_test(NAME kernlib.sse2-set-check-rejects-later-instructions
  COMMAND ${KERNLIB_EXPECT_FAILURE}
          --expect "AndNot.*: andn" --expect "CountBits.*: popcnt" --expect "SetMask.*: kmovw"
          --expect "ShuffleBytes.*: pshufb" --expect "kernlib_fixture_leading_zeros: .*lzcnt"
          --expect "CountBitsThroughLibgcc.*: calls __popcountdi2"
          -- ${KERNLIB_CHECK_SSE2_SET} "$<TARGET_FILE:kernlib_check_fixture>")
if(WIN32)
  add_test(NAME kernlib.exports-check-rejects-a-static-constructor
    COMMAND ${KERNLIB_EXPECT_FAILURE} --expect "__CTOR_LIST__ is not empty"
            -- ${KERNLIB_CHECK_EXPORTS} "$<TARGET_FILE:kernlib_check_fixture>")

  # The tests' SSE2-set copy exports what the library exports and
  # initialises the SSE2 set alone; the library itself can pick either.
  set(KERNLIB_CHECK_INITIALISED_SET "${Python3_EXECUTABLE}" "${KERNLIB_TESTS_DIR}/tools/check_initialised_set.py"
      --objdump ${KERNLIB_OBJDUMP} --set sse2)
  add_test(NAME kernlib.sse2-set-copy.exports COMMAND ${KERNLIB_CHECK_EXPORTS} "$<TARGET_FILE:kernlib_sse2_set>")
  add_test(NAME kernlib.sse2-set-copy.initialises-the-sse2-set
    COMMAND ${KERNLIB_CHECK_INITIALISED_SET} "$<TARGET_FILE:kernlib_sse2_set>")
  add_test(NAME kernlib.initialised-set-check-tells-the-library-apart
    COMMAND ${KERNLIB_EXPECT_FAILURE} --expect "kernel tables of: avx2, sse2"
            -- ${KERNLIB_CHECK_INITIALISED_SET} "$<TARGET_FILE:kernlib>")
endif()
