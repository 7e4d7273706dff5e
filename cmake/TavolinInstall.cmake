# The install (`cmake --install <build> --prefix <folder>`): the engine's
# libraries and the audio library it loads, its public headers and the
# generated version header, and the CMake package Tavolin3D, whose targets
# (Tavolin3D::tavolin, Tavolin3D::fw_rtl, ...) carry their include folder,
# C++20, the system libraries they link and the audio library's folder as
# the program's run path.

include(CMakePackageConfigHelpers)

get_property(_tavolin_libraries GLOBAL PROPERTY TAVOLIN_EXPORTED_TARGETS)
install(TARGETS ${_tavolin_libraries} EXPORT Tavolin3DTargets
        ARCHIVE DESTINATION ${TAVOLIN_INSTALL_LIBDIR})
# Both builds of the audio library: the plain one and the logging one.
install(TARGETS fmod64 fmodL64 EXPORT Tavolin3DTargets
        LIBRARY DESTINATION ${TAVOLIN_INSTALL_LIBDIR})

# Every header of the source tree (the few .inc files the headers include
# among them), in its folder.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/source/ DESTINATION ${TAVOLIN_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h" PATTERN "FMODEntryPoints.inc")
install(FILES ${PROJECT_BINARY_DIR}/include/lib/Tavolin.Version.h DESTINATION ${TAVOLIN_INSTALL_INCLUDEDIR}/lib)

install(EXPORT Tavolin3DTargets NAMESPACE Tavolin3D:: DESTINATION ${TAVOLIN_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/Tavolin3DConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/Tavolin3DConfig.cmake
                              INSTALL_DESTINATION ${TAVOLIN_INSTALL_CMAKEDIR})
# Versions 0.x change what they offer from one minor version to the next.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/Tavolin3DConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/Tavolin3DConfig.cmake ${PROJECT_BINARY_DIR}/Tavolin3DConfigVersion.cmake
        DESTINATION ${TAVOLIN_INSTALL_CMAKEDIR})
