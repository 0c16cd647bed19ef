# Cross toolchain for 64-bit Windows with Debian's MinGW-w64 compilers (posix thread model:
# std::thread and std::mutex need it). The dependency prefix that tools/build-windows builds
# comes from VANTOR_WINDOWS_DEPS (a cache variable or the environment of the same name).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DVANTOR_WINDOWS_DEPS=$(tools/build-windows deps | tail -n1) ...
#
# Everything in the prefix is static. <prefix>/FEATURES lists what it goes without
# (name=none), so the project can leave that feature out.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
# Spelled as Windows reports it; libjpeg-turbo's and OpenCV's SIMD detection accept it.
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(VANTOR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VANTOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTOR_MINGW_TRIPLE}-windres)
# CMake cannot derive the binutils' prefix from a compiler name ending in -posix.
set(CMAKE_AR ${VANTOR_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VANTOR_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${VANTOR_MINGW_TRIPLE}-strip CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${VANTOR_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

# try_compile projects re-read this file in a fresh scope: pass the prefix on to them.
if(NOT VANTOR_WINDOWS_DEPS AND DEFINED ENV{VANTOR_WINDOWS_DEPS})
  set(VANTOR_WINDOWS_DEPS "$ENV{VANTOR_WINDOWS_DEPS}")
endif()
set(VANTOR_WINDOWS_DEPS "${VANTOR_WINDOWS_DEPS}" CACHE PATH "Prefix of the static Windows dependencies")
set(ENV{VANTOR_WINDOWS_DEPS} "${VANTOR_WINDOWS_DEPS}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTOR_WINDOWS_DEPS)

# The prefix first, so its static zlib is found before MinGW's own import library.
set(CMAKE_FIND_ROOT_PATH ${VANTOR_WINDOWS_DEPS} /usr/${VANTOR_MINGW_TRIPLE})
if(VANTOR_WINDOWS_DEPS)
  list(PREPEND CMAKE_PREFIX_PATH ${VANTOR_WINDOWS_DEPS})
  # pkg-config sees only the prefix, never the build machine's .pc files.
  set(ENV{PKG_CONFIG_LIBDIR} "${VANTOR_WINDOWS_DEPS}/lib/pkgconfig:${VANTOR_WINDOWS_DEPS}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's moc, rcc and uic run on the build machine: Debian's Qt of the same version.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

# GCC cannot keep Windows x64 stacks 32-byte aligned, so spilled AVX registers would fault on
# aligned moves (GCC bug 54412); the assembler turns them into unaligned ones.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
# Static libgcc, libstdc++ and winpthread: the program imports only Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
