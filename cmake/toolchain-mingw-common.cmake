# toolchain-mingw-common.cmake - the part that the two Windows toolchains
# share: mingw-w64 (the posix-thread compilers) for KT_MINGW_TRIPLET, a static
# libcrypto from KT_OPENSSL_ROOT, and Wine as the emulator that runs the
# tests. Included by toolchain-mingw-i686.cmake and
# toolchain-mingw-x86_64.cmake, which set the triplet and the processor.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KT_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${KT_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${KT_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${KT_MINGW_TRIPLET}-objdump CACHE FILEPATH "")
set(CMAKE_NM ${KT_MINGW_TRIPLET}-nm CACHE FILEPATH "")
# llvm-dlltool makes the MSVC import library (ktbcrypt.lib) from the
# definition file; clang and lld-link build the MSVC-ABI test hosts.
find_program(KT_DLLTOOL llvm-dlltool)

# Libraries and headers come from the target's tree and from the OpenSSL
# built for it (tools/build-openssl.sh prints its prefix); programs are the
# build machine's. The library and headers are named outright, and forced, so
# that a build folder follows KT_OPENSSL_ROOT when it changes.
set(CMAKE_FIND_ROOT_PATH /usr/${KT_MINGW_TRIPLET})
if(KT_OPENSSL_ROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KT_OPENSSL_ROOT})
  set(OPENSSL_ROOT_DIR ${KT_OPENSSL_ROOT})
  set(OPENSSL_INCLUDE_DIR ${KT_OPENSSL_ROOT}/include CACHE PATH "" FORCE)
  set(OPENSSL_CRYPTO_LIBRARY ${KT_OPENSSL_ROOT}/lib/libcrypto.a CACHE FILEPATH "" FORCE)
endif()
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, through a wrapper that repeats a run only
# when Wine itself crashed (see the script). The caller provides the Wine
# session (WINEPREFIX; WINEARCH=win32 for the 32-bit build, win64 for the
# 64-bit one); see .ci/stage-windows.sh.
find_program(KT_WINE wine)
if(KT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh)
endif()
