# Run by cpack once the Debian packages are made (CPACK_POST_BUILD_SCRIPTS).
# cpack's symbols package, NAME-dbgsym_VERSION_ARCH.ddeb, lists absolute
# build paths in its md5sums, keeps the .debug file executable and has no
# copyright or changelog. It is made again here as Debian's own are: the
# sums of its files, the .debug file 0644, /usr/share/doc/NAME-dbgsym a link
# to the program's documentation (it depends on that very version).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
cmake_policy(SET CMP0109 NEW)
find_program(horalux_dpkg_deb dpkg-deb NO_CACHE)
if(NOT horalux_dpkg_deb)
  message(FATAL_ERROR "The symbols package is made with dpkg-deb (package dpkg), not found.")
endif()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "^(.*)/([^/_]+)-dbgsym_([^/]+)\\.ddeb$")
    continue()
  endif()
  set(folder ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  set(tree ${folder}/${name}-dbgsym-tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${horalux_dpkg_deb} --raw-extract ${package} ${tree}
                  COMMAND_ERROR_IS_FATAL ANY)

  file(GLOB_RECURSE debug_files RELATIVE ${tree} ${tree}/usr/lib/debug/*.debug)
  set(sums "")
  foreach(debug_file IN LISTS debug_files)
    file(CHMOD ${tree}/${debug_file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 ${tree}/${debug_file} sum)
    string(APPEND sums "${sum}  ${debug_file}\n")
  endforeach()
  file(WRITE ${tree}/DEBIAN/md5sums "${sums}")
  file(CHMOD ${tree}/DEBIAN/md5sums PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(MAKE_DIRECTORY ${tree}/usr/share/doc)
  file(CREATE_LINK ${name} ${tree}/usr/share/doc/${name}-dbgsym SYMBOLIC)

  file(REMOVE ${package})
  execute_process(COMMAND ${horalux_dpkg_deb} --root-owner-group -Zxz --build ${tree} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
