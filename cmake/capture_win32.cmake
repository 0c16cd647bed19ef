# The Windows frame source, and the frame builder that every capture shares.
target_sources(vantor_igt PRIVATE ${VANTOR_CAPTURE_DIR}/frame_builder.cpp)
if(WIN32)
  # The real Win32 API; declare_dpi_aware lives in platform_capture_win32.cpp.
  set(VANTOR_PLATFORM_CAPTURE_SOURCES
    ${VANTOR_CAPTURE_DIR}/win32/client_area_reader.cpp
    ${VANTOR_CAPTURE_DIR}/win32/win32_capture.cpp
    ${VANTOR_CAPTURE_DIR}/win32/platform_capture_win32.cpp)
  target_link_libraries(vantor_igt PRIVATE user32 gdi32)
else()
  # Nothing to declare without Win32. The Win32 capture is built against our own layer in
  # tests/cmake/win32.cmake, for tests only.
  target_sources(vantor_igt PRIVATE ${VANTOR_CAPTURE_DIR}/dpi_noop.cpp)
endif()
