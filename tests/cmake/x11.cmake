# The test game window (an Xlib program that shows pictures in a window titled like the game's)
# and the tests of the X11 frame source, which drive it under a private Xvfb.
if(VANTOR_X11_CAPTURE)
  find_package(X11 REQUIRED)
  add_executable(vantor-test-game-window ${CMAKE_CURRENT_LIST_DIR}/../game_window/game_window.cpp)
  target_compile_options(vantor-test-game-window PRIVATE ${VANTOR_WARNINGS})
  target_include_directories(vantor-test-game-window SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
  target_link_libraries(vantor-test-game-window PRIVATE X11::X11 opencv_core opencv_imgcodecs)
  target_compile_definitions(vantor_test_support PRIVATE
    VANTOR_GAME_WINDOW_PROGRAM="$<TARGET_FILE:vantor-test-game-window>")
  add_dependencies(vantor_test_support vantor-test-game-window)
  add_dependencies(x11_capture_test vantor-test-game-window)
endif()

# Some of these tests kill, stop and restart their X server and expect its display number to
# stay theirs meanwhile, while each test program starts a server of its own on the lowest free
# number: the tests that start X servers take turns.
vantor_discovered_test_properties(x11_capture_test "." "RESOURCE_LOCK x_display")
