# vantor-inspect retime reads recorded videos with FFmpeg's libraries (libavformat, libavcodec,
# libswscale, libavutil), found through pkg-config: Debian's libav*-dev on Linux, the static
# build in the dependency prefix on Windows (its .pc files name what the static libraries link,
# so the Windows program takes pkg-config's --static list). The reading and drawing live in the
# library vantor_retime, which the retime benchmark and the tests' conversion check share.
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

find_package(PkgConfig REQUIRED)
pkg_check_modules(VANTOR_FFMPEG REQUIRED libavformat libavcodec libswscale libavutil)
add_library(vantor_ffmpeg INTERFACE)
target_include_directories(vantor_ffmpeg SYSTEM INTERFACE ${VANTOR_FFMPEG_INCLUDE_DIRS})
if(WIN32)
  target_link_directories(vantor_ffmpeg INTERFACE ${VANTOR_FFMPEG_STATIC_LIBRARY_DIRS})
  target_link_libraries(vantor_ffmpeg INTERFACE ${VANTOR_FFMPEG_STATIC_LIBRARIES} ${VANTOR_FFMPEG_STATIC_LDFLAGS_OTHER})
else()
  target_link_libraries(vantor_ffmpeg INTERFACE ${VANTOR_FFMPEG_LINK_LIBRARIES})
endif()

add_library(vantor_retime STATIC
  ${VANTOR_INSPECT_DIR}/video/video_reader.cpp
  ${VANTOR_INSPECT_DIR}/video/bgr_converter.cpp
  ${VANTOR_INSPECT_DIR}/video/video_retime.cpp
  ${VANTOR_INSPECT_DIR}/video/retime_drawing.cpp)
target_compile_options(vantor_retime PRIVATE ${VANTOR_WARNINGS})
target_link_libraries(vantor_retime PUBLIC vantor_core vantor_ffmpeg vantor_inspect_console)
target_sources(vantor-inspect PRIVATE ${VANTOR_INSPECT_DIR}/video/retime_command.cpp)
target_link_libraries(vantor-inspect PRIVATE vantor_retime)
