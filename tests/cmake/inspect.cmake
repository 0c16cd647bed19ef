# The inspect tests run the built vantor-inspect program.
add_dependencies(inspect_test vantor-inspect)

# The same commands without video input, as a build whose OpenCV lacks it: the retime tests
# check its stand-in.
add_executable(vantor-inspect-without-video ${CMAKE_SOURCE_DIR}/src/inspect/main.cpp
  $<TARGET_OBJECTS:vantor_inspect_commands> ${CMAKE_SOURCE_DIR}/src/inspect/no_video/retime_command.cpp)
target_link_libraries(vantor-inspect-without-video PRIVATE vantor_core vantor_inspect_console)
set_target_properties(vantor-inspect-without-video PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
if(TARGET retime_command_test)
  # It makes its videos with FFmpeg's own encoder, independent of the decoder under test.
  find_program(VANTOR_FFMPEG ffmpeg)
  add_dependencies(retime_command_test vantor-inspect vantor-inspect-without-video)
  target_compile_definitions(retime_command_test PRIVATE VANTOR_FFMPEG="${VANTOR_FFMPEG}")
endif()

# vantor-inspect and the core's tests link the analysis core alone: linked without dropping
# unused libraries, their NEEDED entries show every library their targets declare.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(core_programs vantor-inspect)
  foreach(source ${VANTOR_CORE_TEST_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    list(APPEND core_programs ${name})
  endforeach()
  set(core_files)
  foreach(program ${core_programs})
    target_link_options(${program} PRIVATE LINKER:--no-as-needed)
    list(APPEND core_files $<TARGET_FILE:${program}>)
  endforeach()
  add_test(NAME core_links_alone COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/core/links_alone.sh ${core_files})
endif()

# vantor-inspect against a second reading of the analysis rules (tools/check-inspect), on frames
# that the script draws at run time outside the checkout. The seed fixes the frames.
add_test(NAME inspect_agrees_with_independent_rules
  COMMAND ${CMAKE_SOURCE_DIR}/tools/check-inspect --seed 11 --frames 5 -- $<TARGET_FILE:vantor-inspect>)
set_tests_properties(inspect_agrees_with_independent_rules PROPERTIES LABELS inspect TIMEOUT 120)
