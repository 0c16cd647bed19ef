# Platform parts of the shared modules: one small interface per concern in
# src/vantor_igt/platform/*.h, a file per platform in its folder. CMake picks the folders.
set(VANTOR_PLATFORM_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/vantor_igt/platform)
if(WIN32)
  set(VANTOR_PLATFORM_FOLDERS win32)
elseif(APPLE)
  set(VANTOR_PLATFORM_FOLDERS posix macos)
else()
  # Linux, and the other systems whose desktops are X11 or Wayland.
  set(VANTOR_PLATFORM_FOLDERS posix linux)
endif()
foreach(folder ${VANTOR_PLATFORM_FOLDERS})
  file(GLOB VANTOR_PLATFORM_SOURCES CONFIGURE_DEPENDS ${VANTOR_PLATFORM_DIR}/${folder}/*.cpp)
  target_sources(vantor_igt PRIVATE ${VANTOR_PLATFORM_SOURCES})
endforeach()
