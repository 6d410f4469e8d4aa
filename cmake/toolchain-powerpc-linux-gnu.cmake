# 32-bit big-endian PowerPC Linux with Debian's powerpc-linux-gnu cross
# compiler; the binaries run under qemu-user with the cross sysroot as the
# library prefix. KT_OPENSSL_ROOT names a libcrypto built for this target
# (tools/build-openssl.sh linux-ppc prints it).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)
set(CMAKE_AR powerpc-linux-gnu-ar CACHE FILEPATH "")
set(CMAKE_RANLIB powerpc-linux-gnu-ranlib CACHE FILEPATH "")
set(CMAKE_NM powerpc-linux-gnu-nm CACHE FILEPATH "")
set(CMAKE_OBJDUMP powerpc-linux-gnu-objdump CACHE FILEPATH "")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc -L /usr/powerpc-linux-gnu)

set(CMAKE_FIND_ROOT_PATH /usr/powerpc-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler also searches /usr/include, where the host's OpenSSL headers
# are: name the target's headers and library explicitly, so that neither the
# host's headers nor its x86-64 libcrypto can be picked up. Forced, so that a
# build folder follows KT_OPENSSL_ROOT when it changes.
if(KT_OPENSSL_ROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KT_OPENSSL_ROOT})
  set(OPENSSL_ROOT_DIR ${KT_OPENSSL_ROOT})
  set(OPENSSL_INCLUDE_DIR ${KT_OPENSSL_ROOT}/include CACHE PATH "" FORCE)
  set(OPENSSL_CRYPTO_LIBRARY ${KT_OPENSSL_ROOT}/lib/libcrypto.a CACHE FILEPATH "" FORCE)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  # libcrypto's 64-bit atomics are library calls on 32-bit PowerPC.
  set(CMAKE_C_STANDARD_LIBRARIES_INIT -latomic)
  set(CMAKE_CXX_STANDARD_LIBRARIES_INIT -latomic)
endif()

# No target package has a pkg-config file here: keep pkg-config from finding
# the host's (nettle in particular).
set(ENV{PKG_CONFIG_LIBDIR} /usr/powerpc-linux-gnu/lib/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})
