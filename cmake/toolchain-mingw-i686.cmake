# toolchain-mingw-i686.cmake - cross build of the 32-bit Windows DLL on Linux
# with mingw-w64; the tests run under Wine. The windows-i686 preset uses it:
#   KT_OPENSSL_ROOT=$(tools/build-openssl.sh mingw) cmake --workflow --preset windows-i686
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KT_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
