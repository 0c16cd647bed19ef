# The LiveSplit One stand-in is a Python script (Python's websockets, an independent client)
# that the support code starts from the source tree.
target_compile_definitions(vantor_test_support PRIVATE VANTOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
