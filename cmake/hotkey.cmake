# Global hot-key listener: the platform-neutral part (key names, bindings) is in
# src/vantor_igt/hotkey_listener.cpp; the platform's listener is picked here.
set(VANTOR_HOTKEY_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/vantor_igt/hotkey)
if(WIN32)
  file(GLOB VANTOR_HOTKEY_SOURCES CONFIGURE_DEPENDS ${VANTOR_HOTKEY_DIR}/win32/*.cpp)
  target_link_libraries(vantor_igt PRIVATE user32)
else()
  file(GLOB VANTOR_HOTKEY_SOURCES CONFIGURE_DEPENDS ${VANTOR_HOTKEY_DIR}/none/*.cpp)
endif()
target_sources(vantor_igt PRIVATE ${VANTOR_HOTKEY_SOURCES})
