# 32-bit x86 Linux with Debian's i686-linux-gnu cross compiler, against the
# i386 multiarch libraries (libssl-dev:i386, nettle-dev:i386). The binaries
# run on an x86-64 host directly, so no emulator is set.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_AR i686-linux-gnu-ar CACHE FILEPATH "")
set(CMAKE_RANLIB i686-linux-gnu-ranlib CACHE FILEPATH "")
set(CMAKE_NM i686-linux-gnu-nm CACHE FILEPATH "")
set(CMAKE_OBJDUMP i686-linux-gnu-objdump CACHE FILEPATH "")

# The target's libraries only: the i386 multiarch folders, never the host's
# x86_64 ones. Headers under /usr/include are shared by both architectures
# (the per-architecture configuration.h lives in /usr/include/i386-linux-gnu,
# which the compiler searches first).
set(OPENSSL_ROOT_DIR /usr)
set(OPENSSL_INCLUDE_DIR /usr/include CACHE PATH "")
set(OPENSSL_CRYPTO_LIBRARY /usr/lib/i386-linux-gnu/libcrypto.so CACHE FILEPATH "")
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})
