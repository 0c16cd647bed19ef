# The end-to-end latency benchmark runs the real program against the test game window on a
# private X server: it borrows the tests' support code and needs both programs built.
target_link_libraries(latency_bench PRIVATE vantor_test_support)
add_dependencies(latency_bench vantor)
if(TARGET vantor-test-game-window)
  add_dependencies(latency_bench vantor-test-game-window)
endif()
# So does the capture cost benchmark, which reads the CPU time of the program and of its X server.
target_link_libraries(capture_cost_bench PRIVATE vantor_test_support)
add_dependencies(capture_cost_bench vantor)
if(TARGET vantor-test-game-window)
  add_dependencies(capture_cost_bench vantor-test-game-window)
endif()
# The device source's benchmark draws the game window on a private X server and runs ffmpeg.
target_link_libraries(device_capture_bench PRIVATE vantor_test_support)
if(TARGET vantor-test-game-window)
  add_dependencies(device_capture_bench vantor-test-game-window)
endif()
