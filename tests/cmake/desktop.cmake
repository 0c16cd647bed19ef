# End-to-end tests of the real program on a private X server with the X11 frame source: they
# need the program and the test game window built, and the LiveSplit port, which only one test
# may hold at a time.
add_dependencies(desktop_test vantor)
if(TARGET vantor-test-game-window)
  add_dependencies(desktop_test vantor-test-game-window)
endif()
vantor_discovered_test_properties(desktop_test "." "RESOURCE_LOCK \"port16834;x_display\" TIMEOUT 180")
