# Packages of the release builds, made by CPack (scripts/package): from each
# musl tree (x86-64, arm64) a Debian package, an rpm package and a tar.gz
# archive; a zip from the Windows tree (scripts/package makes the msi from
# that tree with wixl). CPack takes every time stamp in them from
# SOURCE_DATE_EPOCH, which scripts/package sets, so that the same commit
# gives the same bytes.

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
  # And the Russian one beside it, as UTF-8 text.
  add_custom_command(OUTPUT velmaro.ru.txt
    COMMAND ${CMAKE_COMMAND} -E env --unset=MAN_KEEP_FORMATTING LANG=C.UTF-8 MANWIDTH=80
            ${MAN_PROGRAM} -l ${PROJECT_SOURCE_DIR}/doc/ru/velmaro.1 > velmaro.ru.txt
    DEPENDS doc/ru/velmaro.1
    COMMENT "Rendering the Russian manual page as text")
  add_custom_target(manual_text ALL DEPENDS velmaro.txt velmaro.ru.txt)
  install(FILES README.md LICENSE ${CMAKE_CURRENT_BINARY_DIR}/velmaro.txt DESTINATION . COMPONENT program)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velmaro.ru.txt DESTINATION . COMPONENT program)
  install(FILES doc/writing.md DESTINATION doc COMPONENT program)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGE_FILE_NAME velmaro-${PROJECT_VERSION}-win64)
else()
  # Debian wants the manual page, the changelog and other documents
  # compressed, without a time stamp in the gzip header; they, the copyright
  # file and the lintian override go into the package only, not into a plain
  # `cmake --install`. So do the files of the other packages: each has a
  # component of its own, and packaging/cpack_generators.cmake picks it.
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
  # The Russian manual page, under the same name in a folder of its own.
  add_custom_command(OUTPUT ru/velmaro.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ru
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/doc/ru/velmaro.1 > ru/velmaro.1.gz
    DEPENDS doc/ru/velmaro.1)
  list(APPEND compressed ${CMAKE_CURRENT_BINARY_DIR}/ru/velmaro.1.gz)
  add_custom_target(debian_files ALL DEPENDS ${compressed})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velmaro.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
  # Where man looks under a Russian locale, and for `man -L ru`.
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ru/velmaro.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/ru/man1 COMPONENT debian EXCLUDE_FROM_ALL)
  # LICENSE beside the copyright file: the same terms under the name every
  # other package of the tool gives them. The program holds parts of musl,
  # linked in statically, whose notice goes with every copy: LICENSE.musl,
  # the copyright file of the Debian musl package it was built with
  # (packaging/musl-copyright; packaging/copyright names its version).
  install(FILES packaging/copyright LICENSE ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
    ${CMAKE_CURRENT_BINARY_DIR}/writing.md.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES packaging/musl-copyright RENAME LICENSE.musl
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES packaging/lintian-overrides RENAME velmaro
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT debian EXCLUDE_FROM_ALL)

  # The rpm package: the Red Hat family compresses manual pages but not the
  # documents, and keeps licences apart from them.
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velmaro.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT rpm EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ru/velmaro.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/ru/man1 COMPONENT rpm EXCLUDE_FROM_ALL)
  install(FILES doc/writing.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT rpm EXCLUDE_FROM_ALL)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/velmaro COMPONENT rpm EXCLUDE_FROM_ALL)
  install(FILES packaging/musl-copyright RENAME LICENSE.musl
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/velmaro COMPONENT rpm EXCLUDE_FROM_ALL)

  # The archive: one folder, as the Windows zip, that runs where it is
  # unpacked; the manual pages as they are (`man -l velmaro.1`,
  # `man -l velmaro.ru.1`). The folder is installed as a folder of its own,
  # so that the archive has an entry for it with its mode, and unpacking
  # does not make it with the user's umask.
  set(archive_folder velmaro-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}-linux)
  install(TARGETS velmaro RUNTIME DESTINATION ${archive_folder} COMPONENT archive EXCLUDE_FROM_ALL)
  install(FILES README.md LICENSE doc/velmaro.1 DESTINATION ${archive_folder} COMPONENT archive EXCLUDE_FROM_ALL)
  install(FILES doc/ru/velmaro.1 RENAME velmaro.ru.1 DESTINATION ${archive_folder}
    COMPONENT archive EXCLUDE_FROM_ALL)
  install(FILES packaging/musl-copyright RENAME LICENSE.musl DESTINATION ${archive_folder}
    COMPONENT archive EXCLUDE_FROM_ALL)
  install(FILES doc/writing.md DESTINATION ${archive_folder}/doc COMPONENT archive EXCLUDE_FROM_ALL)

  set(CPACK_GENERATOR DEB RPM TGZ)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack_generators.cmake)
  set(CPACK_VELMARO_BUILD_DIR ${CMAKE_BINARY_DIR})
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # Debian's name for the machine the tree builds for; rpm's and the
  # archive's is the processor's own.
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

  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_RELEASE 1)
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  set(CPACK_RPM_PACKAGE_GROUP Development/Tools)
  # rpm's summary starts with a capital, Debian's does not.
  set(CPACK_RPM_PACKAGE_SUMMARY "Convert an HTML page into PHP string source text")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  # Installed where it was built for, under /usr, and nowhere else.
  set(CPACK_PACKAGE_RELOCATABLE OFF)
  # The folders of the system stay the system's.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/licenses)
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man/ru /usr/share/man/ru/man1)
  set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/velmaro/LICENSE"
    "%license /usr/share/licenses/velmaro/LICENSE.musl")
  set(CPACK_RPM_COMPRESSION_TYPE xz)
  # The binaries are stripped and the manual page compressed already; the
  # host's strip would not know the arm64 binary anyway.
  set(CPACK_RPM_SPEC_INSTALL_POST /bin/true)
  # The same bytes from the same commit: the build time and every file's
  # time are SOURCE_DATE_EPOCH, the build host a fixed name; and no
  # /usr/lib/.build-id links beside the program.
  set(CPACK_RPM_SPEC_MORE_DEFINE [[
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost reproducible
%define _build_id_links none
%define packager velmaro developers <velmaro@example.org>]])
  # The Debian changelog, in rpm's form.
  set(rpm_changelog ${CMAKE_CURRENT_BINARY_DIR}/rpm-changelog)
  include(${PROJECT_SOURCE_DIR}/cmake/rpm_changelog.cmake)
  velmaro_rpm_changelog(${PROJECT_SOURCE_DIR}/packaging/changelog ${rpm_changelog} ${CPACK_RPM_PACKAGE_RELEASE})
  set(CPACK_RPM_CHANGELOG_FILE ${rpm_changelog})

  set(CPACK_VELMARO_ARCHIVE_NAME ${archive_folder})
endif()

include(CPack)
