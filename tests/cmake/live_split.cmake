# The LiveSplit client's tests run the client's thread against real loopback sockets: they carry
# the label "threads" (run under ThreadSanitizer too). The one that listens on the LiveSplit
# port itself takes the lock "port16834", shared with every other test that binds that port.
vantor_discovered_test_properties(live_split_client_test "." "LABELS \"live_split_client_test;threads\"")
vantor_discovered_test_properties(live_split_client_test "DefaultAddress" "RESOURCE_LOCK port16834")

# The Windows hot-key listener proven against a real Win32 implementation: cross-compiled with
# MinGW-w64 together with the platform-neutral hot-key code and run under Wine. The plain build
# runs it; it does not depend on the sanitizer. Its own Wine prefix, so that it never races
# another Wine test while the prefix is being made.
if(NOT VANTOR_SANITIZE)
  find_program(VANTOR_MINGW_CXX x86_64-w64-mingw32-g++-posix)
  find_program(VANTOR_WINE wine)
  find_program(VANTOR_XVFB_RUN xvfb-run)
  if(VANTOR_MINGW_CXX AND VANTOR_WINE AND VANTOR_XVFB_RUN)
    set(hotkey_driver ${CMAKE_CURRENT_BINARY_DIR}/hotkey_wine_driver.exe)
    set(hotkey_driver_sources
      ${CMAKE_SOURCE_DIR}/tests/hotkey_wine/hotkey_driver.cpp
      ${CMAKE_SOURCE_DIR}/src/vantor_igt/hotkey_listener.cpp
      ${CMAKE_SOURCE_DIR}/src/vantor_igt/hotkey/win32/hotkey_listener_win32.cpp)
    # utils.h names OpenCV types; only its headers are needed, none of its code.
    set(hotkey_driver_includes)
    foreach(dir ${OpenCV_INCLUDE_DIRS})
      list(APPEND hotkey_driver_includes -isystem ${dir})
    endforeach()
    add_custom_command(OUTPUT ${hotkey_driver}
      COMMAND ${VANTOR_MINGW_CXX} -std=c++20 -O2 -Wall -Wextra -static -I${CMAKE_SOURCE_DIR}/src
              ${hotkey_driver_includes} -o ${hotkey_driver} ${hotkey_driver_sources} -luser32
      DEPENDS ${hotkey_driver_sources} ${CMAKE_SOURCE_DIR}/src/vantor_igt/hotkey_listener.h
      COMMENT "Cross-compiling the hot-key listener's Wine driver"
      VERBATIM)
    add_custom_target(hotkey_wine_driver ALL DEPENDS ${hotkey_driver})
    add_test(NAME hotkey_wine
      COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/run_driver.sh ${hotkey_driver} ${CMAKE_BINARY_DIR}/wineprefix-hotkey)
    set_tests_properties(hotkey_wine PROPERTIES TIMEOUT 300 LABELS "hotkey_wine")
  else()
    add_test(NAME hotkey_wine COMMAND sh -c
      "echo 'hotkey_wine: needs x86_64-w64-mingw32-g++-posix, wine and xvfb-run (tools/install-deps test)' >&2; exit 1")
  endif()
endif()
