# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix thread model: Qt 6 needs std::thread).
# BAIXARXML_WINDOWS_DEPS names the prefix of Qt, OpenSSL, libcurl, expat and GoogleTest; by default the one
# tools/windows/build-deps made last.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT BAIXARXML_WINDOWS_DEPS)
  if(DEFINED ENV{BAIXARXML_WINDOWS_DEPS})
    set(BAIXARXML_WINDOWS_DEPS "$ENV{BAIXARXML_WINDOWS_DEPS}")
  else()
    set(BAIXARXML_WINDOWS_DEPS "$ENV{HOME}/.cache/baixar-xml/windows/current")
  endif()
endif()
# try_compile projects see the toolchain file again, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BAIXARXML_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${BAIXARXML_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A cross-built Qt runs its code generators (moc, uic, rcc) from the host's Qt of the same version.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

# CTest and test discovery run the programs under Wine, with the DLLs they need on its path.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
