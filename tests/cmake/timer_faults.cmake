# The real program against a misbehaving timer server and item service, on a private X server:
# it needs the program and the test game window built, and the LiveSplit port, which only one
# test may hold at a time.
if(TARGET timer_faults_test)
  add_dependencies(timer_faults_test vantor)
  if(TARGET vantor-test-game-window)
    add_dependencies(timer_faults_test vantor-test-game-window)
  endif()
  vantor_discovered_test_properties(timer_faults_test "." "RESOURCE_LOCK \"port16834;x_display\" TIMEOUT 120")
endif()
