# End-to-end tests of the real program: they need it built, an X server (Xlib to close its
# window as a window manager would), and the LiveSplit port, which only one test may hold.
find_package(X11 REQUIRED)
target_link_libraries(vantor_test_support PUBLIC X11::X11)
target_compile_definitions(vantor_test_support PRIVATE VANTOR_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(shell_test vantor)
vantor_discovered_test_properties(shell_test "." "RESOURCE_LOCK \"port16834;x_display\" TIMEOUT 120")
