# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE).
#
# Who answers for the Debian package (its Maintainer): the packager named
# when the build was configured, else whoever makes it, as Debian's own
# tools (dch, dh_make) name them: DEBFULLNAME and DEBEMAIL (or EMAIL), else
# git's user.name and user.email. Nobody named: no package.
#
# The Debian package takes its libc6 dependency from dpkg-shlibdeps, which
# finds the binaries with file; without them cpack only notes it and makes a
# package that depends on nothing it is linked against. Refuse instead.
# A tool is found as cpack itself finds it: where it may be run.
cmake_policy(SET CMP0109 NEW)
if(CPACK_GENERATOR STREQUAL "DEB")
  set(horalux_missing "")
  foreach(tool dpkg-shlibdeps file objcopy readelf)
    find_program(horalux_tool_${tool} ${tool} NO_CACHE)
    if(NOT horalux_tool_${tool})
      list(APPEND horalux_missing ${tool})
    endif()
  endforeach()
  if(horalux_missing)
    list(JOIN horalux_missing ", " horalux_missing)
    message(FATAL_ERROR
      "No Debian package made: ${horalux_missing} not found. dpkg-shlibdeps gives the "
      "package its Depends (libc6), file finds the binaries for it, objcopy and readelf "
      "split out the symbols package. Install them with\n"
      "  sudo apt-get install --no-install-recommends dpkg-dev file binutils\n"
      "or make the package with scripts/make-deb, which installs what is missing.")
  endif()
  if(NOT CPACK_PACKAGE_CONTACT)
    set(horalux_name "$ENV{DEBFULLNAME}")
    set(horalux_address "$ENV{DEBEMAIL}")
    if(NOT horalux_address)
      set(horalux_address "$ENV{EMAIL}")
    endif()
    # DEBEMAIL may hold the whole "Name <address>".
    if(horalux_address MATCHES "^(.*[^ ]) *<(.+)>$")
      set(horalux_name "${CMAKE_MATCH_1}")
      set(horalux_address "${CMAKE_MATCH_2}")
    endif()
    find_program(horalux_git git NO_CACHE)
    if(horalux_git AND NOT horalux_name)
      execute_process(COMMAND ${horalux_git} -C ${CPACK_HORALUX_SOURCE_DIR} config user.name
                      OUTPUT_VARIABLE horalux_name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(horalux_git AND NOT horalux_address)
      execute_process(COMMAND ${horalux_git} -C ${CPACK_HORALUX_SOURCE_DIR} config user.email
                      OUTPUT_VARIABLE horalux_address OUTPUT_STRIP_TRAILING_WHITESPACE
                      ERROR_QUIET)
    endif()
    if(NOT horalux_name OR NOT horalux_address)
      message(FATAL_ERROR
        "No Debian package made: nobody is named to answer for it (its Maintainer). "
        "Name yourself as Debian's tools ask:\n"
        "  DEBFULLNAME='Your Name' DEBEMAIL=you@example.org scripts/make-deb\n"
        "or configure the build with -DHORALUX_MAINTAINER='Your Name <you@example.org>'.")
    endif()
    set(CPACK_PACKAGE_CONTACT "${horalux_name} <${horalux_address}>")
  endif()
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
endif()
