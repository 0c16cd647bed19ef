# The Windows frame source off Windows: built against our own Win32 layer (capture/win32/fake)
# into a library of its own, so the program's vantor_igt never holds the scripted desktop.
# And the same source proven against a real Win32 implementation: cross-compiled with MinGW-w64
# and run under Wine.
set(VANTOR_WIN32_DIR ${CMAKE_SOURCE_DIR}/src/vantor_igt/capture/win32)

if(NOT WIN32)
  add_library(vantor_win32_fake STATIC
    ${VANTOR_WIN32_DIR}/client_area_reader.cpp
    ${VANTOR_WIN32_DIR}/win32_capture.cpp
    ${VANTOR_WIN32_DIR}/fake/fake_desktop.cpp)
  target_include_directories(vantor_win32_fake PUBLIC ${VANTOR_WIN32_DIR}/fake)
  target_compile_options(vantor_win32_fake PRIVATE ${VANTOR_WARNINGS})
  target_link_libraries(vantor_win32_fake PUBLIC vantor_igt)
  target_link_libraries(win32_capture_test PRIVATE vantor_win32_fake)

  # The Windows build's platform file, compiled here too so that it keeps compiling.
  add_library(vantor_win32_platform_check OBJECT ${VANTOR_WIN32_DIR}/platform_capture_win32.cpp)
  target_include_directories(vantor_win32_platform_check PRIVATE ${VANTOR_WIN32_DIR}/fake)
  target_compile_options(vantor_win32_platform_check PRIVATE ${VANTOR_WARNINGS})
  target_link_libraries(vantor_win32_platform_check PRIVATE vantor_igt)

  # The pool's hand-over between threads, under ThreadSanitizer too.
  vantor_discovered_test_properties(win32_capture_test "^FrameBufferPoolThreads[.]" "LABELS \"win32_capture_test;threads\"")
endif()

# The Wine run does not depend on the sanitizer of this build: the plain build runs it.
if(NOT VANTOR_SANITIZE)
  find_program(VANTOR_MINGW_CXX x86_64-w64-mingw32-g++-posix)
  find_program(VANTOR_WINE wine)
  find_program(VANTOR_XVFB_RUN xvfb-run)
  if(VANTOR_MINGW_CXX AND VANTOR_WINE AND VANTOR_XVFB_RUN)
    set(driver ${CMAKE_CURRENT_BINARY_DIR}/win32_capture_wine_driver.exe)
    set(driver_sources ${CMAKE_SOURCE_DIR}/tests/wine/capture_driver.cpp ${VANTOR_WIN32_DIR}/client_area_reader.cpp)
    add_custom_command(OUTPUT ${driver}
      COMMAND ${VANTOR_MINGW_CXX} -std=c++20 -O2 -Wall -Wextra -static -I${CMAKE_SOURCE_DIR}/src
              -o ${driver} ${driver_sources} -luser32 -lgdi32
      DEPENDS ${driver_sources} ${VANTOR_WIN32_DIR}/client_area_reader.h
      COMMENT "Cross-compiling the Win32 capture's Wine driver"
      VERBATIM)
    add_custom_target(win32_capture_wine_driver ALL DEPENDS ${driver})
    add_test(NAME win32_capture_wine
      COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/run_driver.sh ${driver} ${CMAKE_BINARY_DIR}/wineprefix)
    # A fresh Wine prefix takes up to a minute to make; the captures take about as long again.
    set_tests_properties(win32_capture_wine PROPERTIES TIMEOUT 600 LABELS "win32_capture_wine")
  else()
    add_test(NAME win32_capture_wine COMMAND sh -c
      "echo 'win32_capture_wine: needs x86_64-w64-mingw32-g++-posix, wine and xvfb-run (tools/install-deps test)' >&2; exit 1")
  endif()
endif()
