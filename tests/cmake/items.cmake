# The test HTTPS server speaks TLS through libssl.
target_link_libraries(vantor_test_support PUBLIC OpenSSL::SSL)

# The manager's calibrate-versus-handle_frame test also runs under ThreadSanitizer.
vantor_discovered_test_properties(inventory_manager_test "^InventoryManagerThreads[.]" "LABELS \"inventory_manager_test;threads\"")
