# Install rules: the shared library (versioned soname libQz40m32.so.MAJOR),
# the public headers, qzenhance and qzdisplay, the example settings, a
# pkg-config file and a CMake package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(Qz40m32 PROPERTIES VERSION ${PROJECT_VERSION}
                                         SOVERSION ${PROJECT_VERSION_MAJOR})
install(TARGETS Qz40m32 EXPORT Qz40m32Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/qz40m32.h ${CMAKE_SOURCE_DIR}/include/qz40m32_errors.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The installed programs find the library beside them, wherever the prefix
# is (qzdisplay has the display engine built in).
set_target_properties(qzenhance PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS qzenhance qzdisplay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The example control files, for qzenhance -c.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/settings/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/qz40m32/settings FILES_MATCHING PATTERN "*.ini")

# pkg-config: the prefix is found from where the file lies, so the file
# holds for any prefix given at install time.
file(RELATIVE_PATH QZ_PC_UP /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
set(QZ_PC_PREFIX "\${pcfiledir}/${QZ_PC_UP}")
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${kind}})
    set(QZ_PC_${kind} ${CMAKE_INSTALL_${kind}})
  else()
    set(QZ_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/qz40m32.pc.in ${CMAKE_BINARY_DIR}/qz40m32.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/qz40m32.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(QZ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Qz40m32)
install(EXPORT Qz40m32Targets NAMESPACE Qz40m32:: DESTINATION ${QZ_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/Qz40m32Config.cmake.in
                              ${CMAKE_BINARY_DIR}/Qz40m32Config.cmake
                              INSTALL_DESTINATION ${QZ_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/Qz40m32ConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/Qz40m32Config.cmake ${CMAKE_BINARY_DIR}/Qz40m32ConfigVersion.cmake
        DESTINATION ${QZ_CMAKE_DIR})
