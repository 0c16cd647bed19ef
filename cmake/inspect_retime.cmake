# vantor-inspect retime reads recorded videos through OpenCV's video input (videoio, with its
# FFmpeg backend). An OpenCV without it, as a Windows build may have, leaves the command out:
# src/inspect/no_video/ then stands in and says so. The reading and drawing live in the library
# vantor_retime, which the retime benchmark shares.
set(VANTOR_INSPECT_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/inspect)
if(WIN32)
  set(VANTOR_INSPECT_CONSOLE ${VANTOR_INSPECT_DIR}/platform/win32/console.cpp)
else()
  set(VANTOR_INSPECT_CONSOLE ${VANTOR_INSPECT_DIR}/platform/posix/console.cpp)
endif()
# The console's few platform calls, for every command and for retime's library.
add_library(vantor_inspect_console STATIC ${VANTOR_INSPECT_CONSOLE})
target_include_directories(vantor_inspect_console PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_compile_options(vantor_inspect_console PRIVATE ${VANTOR_WARNINGS})
target_link_libraries(vantor-inspect PRIVATE vantor_inspect_console)

if(TARGET opencv_videoio)
  set(VANTOR_RETIME ON)
  add_library(vantor_retime STATIC
    ${VANTOR_INSPECT_DIR}/video/video_retime.cpp
    ${VANTOR_INSPECT_DIR}/video/retime_drawing.cpp)
  target_compile_options(vantor_retime PRIVATE ${VANTOR_WARNINGS})
  target_link_libraries(vantor_retime PUBLIC vantor_core opencv_videoio vantor_inspect_console)
  target_sources(vantor-inspect PRIVATE ${VANTOR_INSPECT_DIR}/video/retime_command.cpp)
  target_link_libraries(vantor-inspect PRIVATE vantor_retime)
else()
  set(VANTOR_RETIME OFF)
  message(STATUS "OpenCV has no videoio: vantor-inspect is built without retime")
  target_sources(vantor-inspect PRIVATE ${VANTOR_INSPECT_DIR}/no_video/retime_command.cpp)
endif()
