# The Windows package under Wine (tools/test windows): built only when VANTOR_WINDOWS_PACKAGE
# names the unpacked zip, and labelled "windows", so the Linux suite never waits on Wine.
set(VANTOR_WINDOWS_PACKAGE "" CACHE PATH "The unpacked Windows zip to test under Wine; empty: no Windows tests")
if(NOT VANTOR_WINDOWS_PACKAGE OR VANTOR_SANITIZE)
  return()
endif()
find_program(VANTOR_MINGW_CXX x86_64-w64-mingw32-g++-posix REQUIRED)
find_program(VANTOR_MINGW_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)

# The Win32 test game window, built with the toolchain of the package, and a launcher that
# runs it under Wine, for GameWindow to start.
set(game_window_exe ${CMAKE_CURRENT_BINARY_DIR}/vantor-test-game-window-win32.exe)
add_custom_command(OUTPUT ${game_window_exe}
  COMMAND ${VANTOR_MINGW_CXX} -std=c++20 -O2 ${VANTOR_MINGW_WARNINGS} -static
          -o ${game_window_exe} ${CMAKE_SOURCE_DIR}/tests/game_window_win32/game_window_win32.cpp -lgdi32 -luser32
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/game_window_win32/game_window_win32.cpp
  COMMENT "Cross-compiling the Win32 test game window"
  VERBATIM)
add_custom_target(vantor-test-game-window-win32 DEPENDS ${game_window_exe})
set(game_window_wine ${CMAKE_CURRENT_BINARY_DIR}/vantor-test-game-window-wine)
file(GENERATE OUTPUT ${game_window_wine}
  CONTENT "#!/bin/sh\nexec wine '${game_window_exe}'\n"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(wine_prefix ${CMAKE_BINARY_DIR}/wineprefix-windows-package)
add_executable(windows_package_test ${CMAKE_SOURCE_DIR}/tests/windows/windows_package_test.cpp)
target_compile_options(windows_package_test PRIVATE ${VANTOR_WARNINGS})
target_compile_definitions(windows_package_test PRIVATE
  VANTOR_BINARY_DIR="${CMAKE_BINARY_DIR}" VANTOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  VANTOR_WINDOWS_PACKAGE="${VANTOR_WINDOWS_PACKAGE}" VANTOR_WINE_PREFIX="${wine_prefix}"
  VANTOR_GAME_WINDOW_WINE="${game_window_wine}" VANTOR_MINGW_OBJDUMP="${VANTOR_MINGW_OBJDUMP}"
  VANTOR_LINUX_INSPECT="$<TARGET_FILE:vantor-inspect>" VANTOR_LINUX_PROGRAM="$<TARGET_FILE:vantor>")
target_link_libraries(windows_package_test PRIVATE vantor_test_support GTest::gtest_main)
add_dependencies(windows_package_test vantor vantor-inspect vantor-test-game-window-win32)
gtest_discover_tests(windows_package_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS windows TIMEOUT 600)

# A Wine prefix of the package's own, made once before the first test.
add_test(NAME windows_wine_prefix COMMAND sh -c "WINEPREFIX='${wine_prefix}' WINEDEBUG=-all \
WINEDLLOVERRIDES='mscoree,mshtml=' wineboot -i >/dev/null 2>&1 && wineserver -w")
set_tests_properties(windows_wine_prefix PROPERTIES LABELS windows FIXTURES_SETUP wine_prefix TIMEOUT 300)
vantor_discovered_test_properties(windows_package_test "."
  "FIXTURES_REQUIRED wine_prefix RESOURCE_LOCK \"port16834;x_display\"")
