# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE).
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
endif()
