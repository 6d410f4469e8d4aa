# toolchain-mingw-i686.cmake - cross build of the 32-bit Windows DLL on Linux
# with mingw-w64 (the posix-thread compilers) and Wine as the emulator that
# runs the tests:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
#         -DOPENSSL_ROOT_DIR="$(tools/build-openssl.sh mingw)"
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(KT_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KT_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${KT_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${KT_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${KT_MINGW_TRIPLET}-objdump CACHE FILEPATH "")
set(CMAKE_NM ${KT_MINGW_TRIPLET}-nm CACHE FILEPATH "")

# Libraries and headers come from the target's tree and from the OpenSSL
# built for it; programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${KT_MINGW_TRIPLET})
if(OPENSSL_ROOT_DIR)
  list(APPEND CMAKE_FIND_ROOT_PATH ${OPENSSL_ROOT_DIR})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_USE_STATIC_LIBS TRUE)

# Test programs run under Wine, through a wrapper that repeats a run only
# when Wine itself crashed (see the script). The caller provides the Wine
# session (WINEPREFIX, WINEARCH=win32); see .ci/stage-windows.sh.
find_program(KT_WINE wine)
if(KT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh)
endif()
