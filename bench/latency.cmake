# The end-to-end latency benchmark runs the real program against the test game window on a
# private X server: it borrows the tests' support code and needs both programs built.
target_link_libraries(latency_bench PRIVATE vantor_test_support)
add_dependencies(latency_bench vantor)
if(TARGET vantor-test-game-window)
  add_dependencies(latency_bench vantor-test-game-window)
endif()
