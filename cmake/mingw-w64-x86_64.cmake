# Cross-building the launcher for 64-bit Windows with Debian's mingw-w64 (the posix thread model: the
# win32 one has no std::thread). Everything is linked statically, so that the executables need no DLL
# beside them; under wine a missing runtime DLL fails silently.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DMV_WIN_DEPS=<prefix>
#
# MV_WIN_DEPS is the folder that scripts/cross-deps printed: the C libraries built for Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_mv_triplet x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${_mv_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mv_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_mv_triplet}-windres)
set(CMAKE_AR ${_mv_triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mv_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

# Try-compile projects get the same variables, so that their checks see the same libraries.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MV_WIN_DEPS)
if(NOT MV_WIN_DEPS AND DEFINED ENV{MV_WIN_DEPS})
  set(MV_WIN_DEPS "$ENV{MV_WIN_DEPS}")
endif()
if(NOT MV_WIN_DEPS)
  message(FATAL_ERROR "set MV_WIN_DEPS to the folder that scripts/cross-deps prints")
endif()

# Libraries and headers come from the mingw sysroot and the cross-built folder only, never from the
# build machine's /usr; header-only Debian libraries ({fmt}, nlohmann-json, asio) are the exception,
# added by the project itself.
set(CMAKE_FIND_ROOT_PATH /usr/${_mv_triplet} "${MV_WIN_DEPS}")
set(CMAKE_PREFIX_PATH "${MV_WIN_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${MV_WIN_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_USE_STATIC_LIBS ON)
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest runs the Windows programs through wine.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
endif()
