# The JSON writer's texts, saved by the round-trip tests under Wine, must be
# accepted by parsers that share no code with it: Python's json module and jq.
set(KORVO_JSON_TEXT_DIR "${CMAKE_BINARY_DIR}/json-texts")
add_test(NAME json.texts.write
  COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && KORVO_JSON_TEXT_DIR=\"Z:$1\" \"$2\" \"$3\" --gtest_filter=JSONRoundTripTest.*"
          sh "${KORVO_JSON_TEXT_DIR}" "${KORVO_WINE_RUN}" "$<TARGET_FILE:runtime_tests>")
set_tests_properties(json.texts.write PROPERTIES FIXTURES_REQUIRED wine FIXTURES_SETUP json_texts TIMEOUT 120)
add_test(NAME json.texts.independent-parsers
  COMMAND python3 "${CMAKE_CURRENT_SOURCE_DIR}/Modules/JSONSerialize/json_texts_check.py" "${KORVO_JSON_TEXT_DIR}")
set_tests_properties(json.texts.independent-parsers PROPERTIES FIXTURES_REQUIRED json_texts TIMEOUT 60)
