# The inspect tests run the built vantor-inspect program.
add_dependencies(inspect_test vantor-inspect)
