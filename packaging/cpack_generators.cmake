# Read by cpack once for each generator of a musl tree (CPACK_GENERATOR names
# it): which components each package holds, and where.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CPACK_VELMARO_BUILD_DIR};velmaro;program;/"
    "${CPACK_VELMARO_BUILD_DIR};velmaro;debian;/")
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CPACK_VELMARO_BUILD_DIR};velmaro;program;/"
    "${CPACK_VELMARO_BUILD_DIR};velmaro;rpm;/")
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_VELMARO_BUILD_DIR};velmaro;archive;/")
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
  # The archive's name is its one top folder's too; the component installs
  # into that folder itself, which so gets an entry of its own.
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_VELMARO_ARCHIVE_NAME})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  message(FATAL_ERROR "no components chosen for the ${CPACK_GENERATOR} generator")
endif()
