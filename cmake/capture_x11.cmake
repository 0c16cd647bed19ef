# The Linux frame source: the game's X11 window through xcb (Composite for covered windows,
# MIT-SHM for the transfer, XFixes for the cursor's visibility). Without these libraries the
# Linux build reads the replay image (capture/none).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(VANTOR_XCB QUIET IMPORTED_TARGET xcb xcb-shm xcb-composite xcb-xfixes)
  endif()
  if(VANTOR_XCB_FOUND)
    set(VANTOR_X11_CAPTURE ON)
    file(GLOB VANTOR_PLATFORM_CAPTURE_SOURCES CONFIGURE_DEPENDS ${VANTOR_CAPTURE_DIR}/x11/*.cpp)
    # Public so that tests and benchmarks can draw their own windows with the same library.
    target_link_libraries(vantor_igt PUBLIC PkgConfig::VANTOR_XCB)
    target_compile_definitions(vantor_igt PUBLIC VANTOR_X11_CAPTURE=1)
  else()
    message(STATUS "xcb, xcb-shm, xcb-composite or xcb-xfixes not found: the Linux build reads the replay image")
  endif()
endif()
