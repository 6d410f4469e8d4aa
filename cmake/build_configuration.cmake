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
