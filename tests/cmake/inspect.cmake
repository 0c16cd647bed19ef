# The inspect tests run the built vantor-inspect program.
add_dependencies(inspect_test vantor-inspect)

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
