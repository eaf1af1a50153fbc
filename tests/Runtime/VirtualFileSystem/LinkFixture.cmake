# The folder-link fixture: Linux makes a tree with folder links, the Windows
# test works on it under Wine, and Linux checks that the links' target
# survived. The Windows case skips itself in the ordinary runs.
set(KORVO_LINK_FIXTURE_ROOT "${CMAKE_BINARY_DIR}/link-fixture")
set(KORVO_LINK_FIXTURE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/link_fixture.py")

add_test(NAME fs.link-fixture.setup COMMAND python3 "${KORVO_LINK_FIXTURE_SCRIPT}" setup "${KORVO_LINK_FIXTURE_ROOT}")
set_tests_properties(fs.link-fixture.setup PROPERTIES FIXTURES_SETUP fs_link_tree)

add_test(NAME fs.link-fixture.windows
         COMMAND "${KORVO_WINE_RUN}" "$<TARGET_FILE:runtime_tests>" --gtest_filter=LinkSafety.*)
set_tests_properties(fs.link-fixture.windows PROPERTIES
  ENVIRONMENT "KORVO_LINK_FIXTURE=${KORVO_LINK_FIXTURE_ROOT}"
  FIXTURES_REQUIRED "wine;fs_link_tree"
  FIXTURES_SETUP fs_link_used
  TIMEOUT 120)

add_test(NAME fs.link-fixture.check COMMAND python3 "${KORVO_LINK_FIXTURE_SCRIPT}" check "${KORVO_LINK_FIXTURE_ROOT}")
set_tests_properties(fs.link-fixture.check PROPERTIES FIXTURES_REQUIRED fs_link_used)
