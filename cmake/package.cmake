# Installing and packaging, included from CMakeLists.txt.
#   cmake --install build --strip          the binary, its manual and its papers
#   cpack -G DEB   (in a Release build)    horalux_VERSION_amd64.deb
#   cpack -G ZIP   (in the Windows build)  horalux-VERSION-win64.zip
if(WIN32)
  # A folder to copy anywhere: the program and what to read beside it.
  install(TARGETS horalux RUNTIME DESTINATION .)
  # A README of its own, for cmd.exe and Notepad: plain text, CR LF.
  configure_file(packaging/README-windows.txt ${CMAKE_BINARY_DIR}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "horalux-${PROJECT_VERSION}-win64")
else()
  include(GNUInstallDirs)
  # The manual and the changelog go compressed, as Debian keeps them; -n
  # leaves the name and time out, so that every build makes the same bytes.
  find_program(GZIP_PROGRAM gzip REQUIRED)
  set(HORALUX_GZIPPED "")
  foreach(source docs/horalux.1 packaging/changelog)
    get_filename_component(name ${source} NAME)
    set(gzipped ${CMAKE_BINARY_DIR}/${name}.gz)
    add_custom_command(OUTPUT ${gzipped}
      COMMAND sh -c "${GZIP_PROGRAM} -9n -c \"$0\" >\"$1\"" ${CMAKE_SOURCE_DIR}/${source} ${gzipped}
      DEPENDS ${source} VERBATIM)
    list(APPEND HORALUX_GZIPPED ${gzipped})
  endforeach()
  add_custom_target(horalux_papers ALL DEPENDS ${HORALUX_GZIPPED})
  install(TARGETS horalux RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/horalux.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # libc6, from what the binary is linked against (needs dpkg-shlibdeps, of
  # dpkg-dev), and libtinfo6, opened at run time to draw on a terminal.
  # SDL2 is opened at run time too, when there is sound to play:
  # recommended, not required.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libtinfo6 (>= 6)")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libsdl2-2.0-0)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The symbols in a package of their own, as Debian ships them:
  # horalux-dbgsym holds /usr/lib/debug/.build-id/XX/YYYY.debug, and the
  # binary, stripped when they are split out, names them by its build ID and
  # a debug link. addr2line then turns an error report's address into a
  # source line. cpack strips the binary itself on the way: stripped before,
  # it would have no symbols to split.
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/cpack_dbgsym.cmake)
  # Refuses a package without its tools (dpkg-shlibdeps and the rest).
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack_checks.cmake)
  set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
      GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

set(CPACK_PACKAGE_NAME horalux)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Horalux developers")
# Who answers for the package: the packager named here
# (-DHORALUX_MAINTAINER="Name <address>"), else whoever makes it, named at
# packaging time as Debian's own tools name them (cmake/cpack_checks.cmake).
# -DHORALUX_HOMEPAGE=https://... says where the project lives.
set(HORALUX_MAINTAINER "" CACHE STRING "The Debian package's Maintainer (empty: who packages it)")
set(HORALUX_HOMEPAGE "" CACHE STRING "The Debian package's Homepage")
set(CPACK_PACKAGE_CONTACT "${HORALUX_MAINTAINER}")
set(CPACK_HORALUX_SOURCE_DIR "${CMAKE_SOURCE_DIR}")
if(HORALUX_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${HORALUX_HOMEPAGE}")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run a command only inside a daily time window")
# Lines of at most 80 columns, as Debian's package tools show them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Horalux reads a daily time window and a command from its command line,"
  "in fixed columns, and decides whether the present time of day lies inside"
  "the window. It writes a one-word verdict, draws a yellow-on-blue schedule"
  "screen with a rising tone sweep, and then runs the command through the"
  "shell or shows an out-of-hours notice and rings the bell. Its texts are"
  "Spanish, in code page 437, shown with their glyphs on any UTF-8 terminal.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
if(WIN32)
  set(CPACK_STRIP_FILES ON)
endif()
include(CPack)
