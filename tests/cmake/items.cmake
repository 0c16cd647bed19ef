# The test HTTPS server speaks TLS through libssl.
target_link_libraries(vantor_test_support PUBLIC OpenSSL::SSL)

# The manager's calibrate-versus-handle_frame test also runs under ThreadSanitizer. The test
# names are known only once the program has listed them, so the label is added by a script
# that ctest reads after the discovered tests.
set(VANTOR_ITEMS_PROPERTIES ${CMAKE_CURRENT_BINARY_DIR}/inventory_manager_test_properties.cmake)
file(WRITE ${VANTOR_ITEMS_PROPERTIES} "
foreach(test IN LISTS inventory_manager_test_TESTS)
  if(test MATCHES \"^InventoryManagerThreads[.]\")
    set_tests_properties(\${test} PROPERTIES
      LABELS \"inventory_manager_test;threads\")
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${VANTOR_ITEMS_PROPERTIES})
