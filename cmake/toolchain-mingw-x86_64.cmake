# toolchain-mingw-x86_64.cmake - cross build of the 64-bit Windows DLL on
# Linux with mingw-w64; the tests run under Wine's 64-bit loader. The
# windows-x86_64 preset uses it:
#   KT_OPENSSL_ROOT=$(tools/build-openssl.sh mingw64) cmake --workflow --preset windows-x86_64
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(KT_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)

