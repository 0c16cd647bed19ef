# The frame buffer pool's hand-over between threads, under ThreadSanitizer too.
vantor_discovered_test_properties(frame_builder_test "^FrameBufferPoolThreads[.]" "LABELS \"frame_builder_test;threads\"")
