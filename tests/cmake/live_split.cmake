# The LiveSplit client's tests run the client's thread against real loopback sockets: they carry
# the label "threads" (run under ThreadSanitizer too). The one that listens on the LiveSplit
# port itself takes the lock "port16834", shared with every other test that binds that port.
# The test names are known only once the program has listed them, so the properties are set by
# a script that ctest reads after the discovered tests.
set(VANTOR_LIVE_SPLIT_PROPERTIES ${CMAKE_CURRENT_BINARY_DIR}/live_split_client_test_properties.cmake)
file(WRITE ${VANTOR_LIVE_SPLIT_PROPERTIES} [=[
if(live_split_client_test_TESTS)
  set_tests_properties(${live_split_client_test_TESTS} PROPERTIES LABELS "live_split_client_test;threads")
  foreach(test ${live_split_client_test_TESTS})
    if(test MATCHES "DefaultAddress")
      set_tests_properties(${test} PROPERTIES RESOURCE_LOCK port16834)
    endif()
  endforeach()
endif()
]=])
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${VANTOR_LIVE_SPLIT_PROPERTIES})
