# The Windows frame source off Windows: built against the tests' own Win32 layer
# (support/win32_layer) into a library of its own, so the program's vantor_igt never holds the
# scripted desktop.
# And the same source proven against a real Win32 implementation: cross-compiled with MinGW-w64
# and run under Wine.
set(VANTOR_WIN32_DIR ${CMAKE_SOURCE_DIR}/src/vantor_igt/capture/win32)

if(NOT WIN32)
  add_library(vantor_win32_fake STATIC
    ${VANTOR_WIN32_DIR}/client_area_reader.cpp
    ${VANTOR_WIN32_DIR}/win32_capture.cpp
    ${VANTOR_WIN32_DIR}/window_lookup.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/win32_layer/fake_desktop.cpp)
  target_include_directories(vantor_win32_fake PUBLIC ${CMAKE_SOURCE_DIR}/tests/support/win32_layer)
  target_compile_options(vantor_win32_fake PRIVATE ${VANTOR_WARNINGS})
  target_link_libraries(vantor_win32_fake PUBLIC vantor_igt)
  target_link_libraries(win32_capture_test PRIVATE vantor_win32_fake)

  # The Windows build's platform file, compiled here too so that it keeps compiling.
  add_library(vantor_win32_platform_check OBJECT ${VANTOR_WIN32_DIR}/platform_capture_win32.cpp)
  target_include_directories(vantor_win32_platform_check PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/win32_layer)
  target_compile_options(vantor_win32_platform_check PRIVATE ${VANTOR_WARNINGS})
  target_link_libraries(vantor_win32_platform_check PRIVATE vantor_igt)
endif()

# A fresh Wine prefix takes up to a minute to make; the captures take about as long again.
vantor_wine_test(win32_capture_wine TIMEOUT 600
  SOURCES ${CMAKE_SOURCE_DIR}/tests/wine/capture_driver.cpp ${VANTOR_WIN32_DIR}/client_area_reader.cpp
          ${VANTOR_WIN32_DIR}/window_lookup.cpp
  HEADERS ${VANTOR_WIN32_DIR}/client_area_reader.h ${VANTOR_WIN32_DIR}/window_lookup.h
  FLAGS -I${VANTOR_WIN32_DIR}/api
  LIBS user32 gdi32)

# The WGC source where there is no WGC: its hand-declared interfaces against their published
# IIDs and methods, the region read-back on Wine's Direct3D 11 (Mesa's software renderer under
# Xvfb), and the reader through stand-in Windows Runtime objects, a failure at each call. Part of
# the Windows tests too ("windows" label), which prove the same source in the package.
vantor_wine_test(wgc_wine TIMEOUT 600 LABELS windows
  SOURCES ${CMAKE_SOURCE_DIR}/tests/wine/wgc_driver.cpp ${VANTOR_WIN32_DIR}/client_area_reader.cpp
          ${VANTOR_WIN32_DIR}/region_readback.cpp ${VANTOR_WIN32_DIR}/wgc_reader.cpp
          ${VANTOR_WIN32_DIR}/window_lookup.cpp
  HEADERS ${VANTOR_WIN32_DIR}/client_area_reader.h ${VANTOR_WIN32_DIR}/window_lookup.h
          ${VANTOR_WIN32_DIR}/region_readback.h ${VANTOR_WIN32_DIR}/wgc_reader.h
          ${VANTOR_WIN32_DIR}/wgc_interfaces.h
  FLAGS -I${VANTOR_WIN32_DIR}/api "-DVANTOR_WGC_INTERFACES_HEADER=\"Z:${VANTOR_WIN32_DIR}/wgc_interfaces.h\""
  LIBS d3d11 dxgi dwmapi user32 gdi32)
