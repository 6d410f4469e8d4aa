# The build configuration that the version record and the version resource
# name: the target platform ("WIN32", "WIN64", "LINUX-X86_64", "LINUX-I686",
# "LINUX-PPC", ...) and the flavour, debug for the Debug build type and
# release for every other. The library is always the dynamic kind.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(KT_BUILD_PLATFORM WIN64)
  else()
    set(KT_BUILD_PLATFORM WIN32)
  endif()
else()
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" kt_cpu)
  if(kt_cpu MATCHES "^(x86_64|amd64|x64)$")
    set(kt_cpu X86_64)
  elseif(kt_cpu MATCHES "^(i[3-6]86|x86)$")
    set(kt_cpu I686)
  elseif(kt_cpu MATCHES "^(powerpc|ppc)$")
    set(kt_cpu PPC)
  elseif(kt_cpu MATCHES "^(powerpc64|ppc64)$")
    set(kt_cpu PPC64)
  else()
    string(TOUPPER "${kt_cpu}" kt_cpu)
  endif()
  # A 32-bit build on a 64-bit x86 host without a toolchain file.
  if(kt_cpu STREQUAL "X86_64" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(kt_cpu I686)
  endif()
  string(TOUPPER "${CMAKE_SYSTEM_NAME}" kt_os)
  set(KT_BUILD_PLATFORM "${kt_os}-${kt_cpu}")
endif()

# version.h builds the configuration text from these; the resource script
# takes its debug flag from the same definition.
set_source_files_properties(bcrypt/version.cpp bcrypt/ktbcrypt.rc PROPERTIES COMPILE_DEFINITIONS
  "KTVI_PLATFORM=\"${KT_BUILD_PLATFORM}\";KTVI_DEBUG=$<IF:$<CONFIG:Debug>,1,0>")

# --- hardening and reproducible output ---------------------------------------
# A block of its own, apart from the configuration values above and from any
# warning flags.
#
# KT_HARDEN (on, except in the sanitizer and fuzzing builds, whose
# instrumentation brings its own checks): the flags Debian builds its
# packages with (dpkg-buildflags), for the library's objects, the tool and
# the tests alike, so that the tested code is the shipped code; the
# benchmark programs' own code (not shipped) is left as it was, so that their
# figures show what the flags cost in the library's objects alone.
#   Linux: stack protector for functions with arrays or address-taken locals
#   (the classic one, for byte buffers only, in three hot units: see below),
#   stack clash protection, _FORTIFY_SOURCE=2 (optimised builds: glibc needs
#   it), CET branch protection on x86, full RELRO with immediate binding.
#   Windows (mingw-w64): DYNAMIC_BASE, NX_COMPAT and, for 64-bit,
#   HIGH_ENTROPY_VA, named outright rather than left to the linker's
#   defaults. The stack protector goes into the executables only: mingw's
#   comes from libssp, whose guard is set up by a constructor that calls
#   CryptAcquireContext; in the DLL that would run at load, under the loader
#   lock, where nothing of this library runs. mingw-w64 10 has no
#   _FORTIFY_SOURCE.
# KT_REPRODUCIBLE (the release presets): the same bytes from any source and
# build folder at any time: the folders are mapped to fixed names in
# everything the compiler records (__FILE__, debug information), and the PE
# files carry no link time stamp.
if(KT_SANITIZE OR KT_TSAN OR KT_FUZZ)
  set(kt_harden_default OFF)
else()
  set(kt_harden_default ON)
endif()
option(KT_HARDEN "Build with the stack protector, _FORTIFY_SOURCE, RELRO and CET" ${kt_harden_default})
option(KT_REPRODUCIBLE "Record no build folder or link time in the binaries" OFF)

set(kt_compile_hardening "")
set(kt_link_hardening "")
if(KT_HARDEN AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  if(WIN32)
    list(APPEND kt_compile_hardening
      "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-fstack-protector-strong>")
    list(APPEND kt_link_hardening
      "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-fstack-protector-strong>"
      "LINKER:--dynamicbase" "LINKER:--nxcompat")
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      list(APPEND kt_link_hardening "LINKER:--high-entropy-va")
    endif()
  else()
    list(APPEND kt_compile_hardening -fstack-protector-strong -fstack-clash-protection
      "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>" "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64|i[3-6]86|x86)$")
      list(APPEND kt_compile_hardening -fcf-protection)
    endif()
    list(APPEND kt_link_hardening "LINKER:-z,relro" "LINKER:-z,now")
    # The hot paths of these units keep only word arrays on the stack (the
    # SHA-1 message schedule, the Twofish key-dependent tables, indexed by
    # loop counters and by bytes, within their bounds) and the CBC drivers'
    # address-taken state, which -fstack-protector-strong would guard on
    # every call, a cost the short-message benchmarks show (docs/release.md).
    # The classic -fstack-protector still guards their byte buffers (the AES
    # key copy, the SHA-1 padding blocks, the self-tests).
    set_property(SOURCE bcrypt/sha1.cpp bcrypt/twofish.cpp bcrypt/rijndael.cpp APPEND PROPERTY
      COMPILE_OPTIONS "$<$<COMPILE_LANGUAGE:C,CXX>:-fstack-protector>")
  endif()
endif()
if(KT_REPRODUCIBLE)
  # The build folder last: it may lie inside the source folder, and GCC
  # applies the last map that matches.
  list(APPEND kt_compile_hardening
    "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=."
    "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
  if(WIN32)
    list(APPEND kt_link_hardening "LINKER:--no-insert-timestamp")
  endif()
endif()
# The resource compiler takes none of them, nor does the benchmark programs'
# own code. ktbcrypt_obj is declared before this file is read; the other
# targets come later and take the directory's options.
set(kt_harden_where "$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<OR:$<STREQUAL:$<TARGET_PROPERTY:NAME>,ktbcrypt_bench>,$<STREQUAL:$<TARGET_PROPERTY:NAME>,ktbcrypt_speed>>>>")
list(TRANSFORM kt_compile_hardening PREPEND "$<${kt_harden_where}:")
list(TRANSFORM kt_compile_hardening APPEND ">")
target_compile_options(ktbcrypt_obj PRIVATE ${kt_compile_hardening})
add_compile_options(${kt_compile_hardening})
add_link_options(${kt_link_hardening})
