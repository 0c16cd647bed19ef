# The test HTTPS server speaks TLS through libssl.
target_link_libraries(vantor_test_support PUBLIC OpenSSL::SSL)

# The tracker's calibrate-versus-handle_frame test also runs under ThreadSanitizer.
vantor_discovered_test_properties(panel_tracker_test "^PanelTrackerThreads[.]" "LABELS \"panel_tracker_test;threads\"")
