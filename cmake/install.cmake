# install.cmake - "cmake --install BUILD --prefix DIR" puts the shared library,
# its public header and ktcrypt under DIR, with a CMake package
# (find_package(ktbcrypt) gives the target ktbcrypt::ktbcrypt) and a
# pkg-config file (pkg-config --cflags --libs ktbcrypt).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ktbcrypt)

install(TARGETS ktbcrypt EXPORT ktbcryptTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/bcrypt/ktbcrypt.h ${CMAKE_CURRENT_SOURCE_DIR}/bcrypt/ktbcrypt.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Windows: beside GCC's import library ktbcrypt.dll.a, the one for
# Microsoft's linker and the definition file both were made from.
if(TARGET ktbcrypt_msvc_implib)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ktbcrypt.lib ${KT_DEF_FILE}
    DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
# Suppressions for helgrind and DRD (the once-only start-up; see the file).
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/bcrypt/ktbcrypt.supp
  DESTINATION ${CMAKE_INSTALL_DATADIR}/ktbcrypt)
if(TARGET ktcrypt)
  install(TARGETS ktcrypt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT ktbcryptTargets NAMESPACE ktbcrypt:: DESTINATION ${KT_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/ktbcryptConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ktbcryptConfig.cmake
  INSTALL_DESTINATION ${KT_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ktbcryptConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ktbcryptConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/ktbcryptConfigVersion.cmake
  DESTINATION ${KT_CMAKE_DIR})

# The .pc file finds the prefix from its own place (pkg-config's pcfiledir),
# so it also serves a tree installed with "cmake --install --prefix" elsewhere.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(KT_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH kt_up /kt/${CMAKE_INSTALL_LIBDIR}/pkgconfig /kt)
  string(REGEX REPLACE "/$" "" kt_up "${kt_up}")
  set(KT_PC_PREFIX "\${pcfiledir}/${kt_up}")
endif()
set(KT_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(KT_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/ktbcrypt.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/ktbcrypt.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ktbcrypt.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
