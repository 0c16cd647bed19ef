# The Windows frame source, and the frame builder that every capture shares.
target_sources(vantor_igt PRIVATE ${VANTOR_CAPTURE_DIR}/frame_builder.cpp)
if(WIN32)
  # The real Win32 API, seen through capture/win32/api/vantor_win32_api.h. Off Windows the same
  # source is built against the tests' own Win32 layer (tests/cmake/win32.cmake), for tests only.
  set(VANTOR_PLATFORM_CAPTURE_SOURCES
    ${VANTOR_CAPTURE_DIR}/win32/client_area_reader.cpp
    ${VANTOR_CAPTURE_DIR}/win32/win32_capture.cpp
    ${VANTOR_CAPTURE_DIR}/win32/platform_capture_win32.cpp)
  target_include_directories(vantor_igt PRIVATE ${VANTOR_CAPTURE_DIR}/win32/api)
  target_link_libraries(vantor_igt PRIVATE user32 gdi32)
endif()
