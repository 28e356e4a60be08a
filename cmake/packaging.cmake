# Packages of the release builds, made by CPack (scripts/package): a Debian
# package from each musl tree (amd64, arm64), a zip from the Windows tree.
# CPack takes every time stamp in them from SOURCE_DATE_EPOCH, which
# scripts/package sets, so that the same commit gives the same bytes.

set(CPACK_PACKAGE_NAME velmaro)
set(CPACK_PACKAGE_VENDOR "The velmaro developers")
set(CPACK_PACKAGE_CONTACT "velmaro developers <velmaro@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert an HTML page into PHP string source text")
# Lines as they appear in the package's control data.
set(CPACK_PACKAGE_DESCRIPTION [[
velmaro reads one HTML page of up to 10240 bytes and writes PHP source
text beside it, as <page>.php. Every non-blank line of the page becomes
a PHP string expression; evaluated by PHP, the whole gives back the
page's text. The tool talks in Russian.]])
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # One folder, as a download holds it: the program, the README, the account
  # of how the result is written (where the README's link finds it) and the
  # manual page as plain text.
  find_program(MAN_PROGRAM man REQUIRED)
  add_custom_command(OUTPUT velmaro.txt
    COMMAND ${CMAKE_COMMAND} -E env --unset=MAN_KEEP_FORMATTING LANG=C.UTF-8 MANWIDTH=80
            ${MAN_PROGRAM} -l ${PROJECT_SOURCE_DIR}/doc/velmaro.1 > velmaro.txt
    DEPENDS doc/velmaro.1
    COMMENT "Rendering the manual page as text")
  add_custom_target(manual_text ALL DEPENDS velmaro.txt)
  install(FILES README.md ${CMAKE_CURRENT_BINARY_DIR}/velmaro.txt DESTINATION . COMPONENT program)
  install(FILES doc/writing.md DESTINATION doc COMPONENT program)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGE_FILE_NAME velmaro-${PROJECT_VERSION}-win64)
else()
  # Debian wants the manual page, the changelog and other documents
  # compressed, without a time stamp in the gzip header; they, the copyright
  # file and the lintian override go into the package only, not into a plain
  # `cmake --install`.
  file(STRINGS packaging/changelog newest LIMIT_COUNT 1)
  if(NOT newest MATCHES "^velmaro \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog: the newest entry is not version ${PROJECT_VERSION}")
  endif()
  foreach(source doc/velmaro.1 packaging/changelog doc/writing.md)
    get_filename_component(name ${source} NAME)
    add_custom_command(OUTPUT ${name}.gz
      COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${name}.gz
      DEPENDS ${source})
    list(APPEND compressed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  endforeach()
  add_custom_target(debian_files ALL DEPENDS ${compressed})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velmaro.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz ${CMAKE_CURRENT_BINARY_DIR}/writing.md.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES packaging/lintian-overrides RENAME velmaro
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT debian EXCLUDE_FROM_ALL)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # The program and the Debian files; the plain manual page stays out.
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};velmaro;program;/"
    "${CMAKE_BINARY_DIR};velmaro;debian;/")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # Debian's name for the machine the tree builds for.
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  else()
    message(FATAL_ERROR "no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # A static binary depends on nothing.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
