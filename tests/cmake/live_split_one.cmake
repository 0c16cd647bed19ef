# The LiveSplit One stand-in is a Python script (Python's websockets, an independent client)
# that the support code starts from the source tree.
target_compile_definitions(vantor_test_support PRIVATE VANTOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# The server runs on a thread of its own that the tests drive from theirs: they run under
# ThreadSanitizer too.
vantor_discovered_test_properties(live_split_one_server_test "." "LABELS \"live_split_one_server_test;threads\"")
