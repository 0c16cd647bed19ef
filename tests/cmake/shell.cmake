# The program's start-up and shutdown. The Shell tests run the real program: they need it built
# and an X server (Xlib to close its window as a window manager would). The worker and hot-key
# tests share values between threads and also run under ThreadSanitizer.
find_package(X11 REQUIRED)
target_link_libraries(vantor_test_support PUBLIC X11::X11)
target_compile_definitions(vantor_test_support PRIVATE VANTOR_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(shell_test vantor)
vantor_discovered_test_properties(shell_test "^Shell[.]" "RESOURCE_LOCK x_display TIMEOUT 120")
vantor_discovered_test_properties(shell_test "Threads[.]" "LABELS \"shell_test;threads\"")
