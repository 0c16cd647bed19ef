# tools/check-layers itself, on trees the test makes: it must find an upward include and let the
# allowed ones pass.
add_test(NAME check_layers_script
  COMMAND ${CMAKE_SOURCE_DIR}/tests/tools/check_layers_test.sh ${CMAKE_SOURCE_DIR}/tools/check-layers)
set_tests_properties(check_layers_script PROPERTIES LABELS tools TIMEOUT 60)
