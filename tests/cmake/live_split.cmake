# The LiveSplit client's tests run the client's thread against real loopback sockets: they carry
# the label "threads" (run under ThreadSanitizer too). The one that listens on the LiveSplit
# port itself takes the lock "port16834", shared with every other test that binds that port.
vantor_discovered_test_properties(live_split_client_test "." "LABELS \"live_split_client_test;threads\"")
vantor_discovered_test_properties(live_split_client_test "DefaultAddress" "RESOURCE_LOCK port16834")

# The Windows hot-key listener proven against a real Win32 implementation, with the
# platform-neutral hot-key code. Its sources include log.h for log_line, which the driver defines.
vantor_wine_test(hotkey_wine TIMEOUT 300
  SOURCES ${CMAKE_SOURCE_DIR}/tests/hotkey_wine/hotkey_driver.cpp
          ${CMAKE_SOURCE_DIR}/src/vantor_igt/hotkey/hotkey_listener.cpp
          ${CMAKE_SOURCE_DIR}/src/vantor_igt/hotkey/win32/hotkey_listener_win32.cpp
  HEADERS ${CMAKE_SOURCE_DIR}/src/vantor_igt/hotkey/hotkey_listener.h
          ${CMAKE_SOURCE_DIR}/src/vantor_core/log.h
  LIBS user32)
# The delivery record's reader-and-writer test runs under ThreadSanitizer too.
vantor_discovered_test_properties(timer_link_test "^DeliveryRecordThreads[.]" "LABELS \"timer_link_test;threads\"")

# Opening LiveSplit's named pipe (the Windows build's way to LiveSplit) against a real Win32 pipe
# server under Wine. MinGW must not search /usr/include, which holds Linux's own C headers: it
# finds Boost in a directory that holds Boost alone, as tools/build-windows gives it.
set(live_split_pipe_boost ${CMAKE_BINARY_DIR}/boost-headers)
file(MAKE_DIRECTORY ${live_split_pipe_boost})
file(CREATE_LINK ${Boost_INCLUDE_DIR}/boost ${live_split_pipe_boost}/boost SYMBOLIC)
vantor_wine_test(live_split_pipe_wine TIMEOUT 300 LABELS windows
  SOURCES ${CMAKE_SOURCE_DIR}/tests/wine/live_split_pipe_driver.cpp
          ${CMAKE_SOURCE_DIR}/src/vantor_igt/timer/win32/live_split_pipe_win32.cpp
  HEADERS ${CMAKE_SOURCE_DIR}/src/vantor_igt/timer/live_split_pipe.h
          ${CMAKE_SOURCE_DIR}/tests/wine/live_split_pipe_server.h
  FLAGS -isystem ${live_split_pipe_boost} -D_WIN32_WINNT=0x0A00
  LIBS ws2_32 mswsock)

# The LiveSplit client itself over LiveSplit's named pipe, against real Win32 pipe servers under
# Wine, with its TCP fallback refused. The client's sources include log.h for log_line, which
# the driver defines.
vantor_wine_test(live_split_pipe_client_wine TIMEOUT 300 LABELS windows
  SOURCES ${CMAKE_SOURCE_DIR}/tests/wine/live_split_pipe_client_driver.cpp
          ${CMAKE_SOURCE_DIR}/src/vantor_igt/timer/live_split_client.cpp
          ${CMAKE_SOURCE_DIR}/src/vantor_igt/timer/link_thread.cpp
          ${CMAKE_SOURCE_DIR}/src/vantor_igt/timer/timer_link.cpp
          ${CMAKE_SOURCE_DIR}/src/vantor_igt/timer/win32/live_split_pipe_win32.cpp
          ${CMAKE_SOURCE_DIR}/src/vantor_igt/platform/win32/listen_socket_win32.cpp
  HEADERS ${CMAKE_SOURCE_DIR}/src/vantor_igt/timer/live_split_client.h
          ${CMAKE_SOURCE_DIR}/src/vantor_igt/timer/link_thread.h
          ${CMAKE_SOURCE_DIR}/src/vantor_igt/timer/timer_link.h
          ${CMAKE_SOURCE_DIR}/src/vantor_igt/timer/live_split_pipe.h
          ${CMAKE_SOURCE_DIR}/src/vantor_igt/platform/listen_socket.h
          ${CMAKE_SOURCE_DIR}/tests/wine/live_split_pipe_server.h
          ${CMAKE_SOURCE_DIR}/src/vantor_core/log.h
  FLAGS -isystem ${live_split_pipe_boost} -D_WIN32_WINNT=0x0A00
  LIBS ws2_32 mswsock)
