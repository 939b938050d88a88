# Installs the library, its public headers and its message catalog, and a
# package configuration so that hosts can find_package(kjobs).
include(CMakePackageConfigHelpers)

# Public headers only: internal headers (named *_internal.h) stay in the tree.
set(KJOBS_PUBLIC_HEADER_DIRS outside vocabulary options session schedule stores zones agent)
foreach(dir IN LISTS KJOBS_PUBLIC_HEADER_DIRS)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kjobs/${dir}
    FILES_MATCHING PATTERN "*.h" PATTERN "*_internal.h" EXCLUDE)
endforeach()

install(TARGETS kjobs EXPORT kjobsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kjobs)
# The PostgreSQL store's module, beside libkjobs, where QPgProfile looks.
install(TARGETS kjobs_pg_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT kjobsTargets NAMESPACE kjobs::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kjobs)
install(FILES ${KJOBS_CATALOG_BUILD_DIR}/HLPRS.cat
  DESTINATION ${CMAKE_INSTALL_DATADIR}/kjobs)

file(WRITE ${CMAKE_BINARY_DIR}/kjobsConfig.cmake.in
  "@PACKAGE_INIT@\ninclude(\"\${CMAKE_CURRENT_LIST_DIR}/kjobsTargets.cmake\")\n")
configure_package_config_file(${CMAKE_BINARY_DIR}/kjobsConfig.cmake.in
  ${CMAKE_BINARY_DIR}/kjobsConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kjobs)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kjobsConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kjobsConfig.cmake
  ${CMAKE_BINARY_DIR}/kjobsConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kjobs)
