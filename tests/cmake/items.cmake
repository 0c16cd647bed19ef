# The test HTTPS server speaks TLS through libssl.
target_link_libraries(vantor_test_support PUBLIC OpenSSL::SSL)

# Reports from inside libraries that this test cannot avoid, and nothing of our own code:
# - libstdc++ 12 unlocks std::atomic<std::shared_ptr>::load with a relaxed order, so its read
#   of the pointer is unordered with a later store (harmless on x86, where the unlock is a
#   locked instruction anyway);
# - GDAL, which OpenCV's image codecs load, takes its own mutexes in two orders while it
#   registers its drivers.
set(VANTOR_ITEMS_TSAN_SUPPRESSIONS ${CMAKE_CURRENT_BINARY_DIR}/inventory_manager_test.tsan.supp)
file(WRITE ${VANTOR_ITEMS_TSAN_SUPPRESSIONS} "race:std::_Sp_atomic\ndeadlock:libgdal.so\n")

# The manager's calibrate-versus-handle_frame test also runs under ThreadSanitizer. The test
# names are known only once the program has listed them, so the label is added by a script
# that ctest reads after the discovered tests.
set(VANTOR_ITEMS_PROPERTIES ${CMAKE_CURRENT_BINARY_DIR}/inventory_manager_test_properties.cmake)
file(WRITE ${VANTOR_ITEMS_PROPERTIES} "
foreach(test IN LISTS inventory_manager_test_TESTS)
  if(test MATCHES \"^InventoryManagerThreads[.]\")
    set_tests_properties(\${test} PROPERTIES
      LABELS \"inventory_manager_test;threads\"
      ENVIRONMENT_MODIFICATION \"TSAN_OPTIONS=string_append: suppressions=${VANTOR_ITEMS_TSAN_SUPPRESSIONS}\")
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${VANTOR_ITEMS_PROPERTIES})
