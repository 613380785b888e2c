# Run by cpack on each package's staged files, after the install and before packing: the
# programs lose the compiler's .comment notes, and the .deb gets what Debian's policy asks of
# a package's documents: the copyright in Debian's machine-readable format in place of the
# plain licence, the Debian changelog, and the manual pages compressed with gzip -9n (no
# name or time inside, so the package is the same at every build).
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(FILTER programs INCLUDE REGEX "/bin/[^/]+$")
foreach(program ${programs})
  execute_process(COMMAND ${CPACK_SQF_OBJCOPY} --remove-section=.comment ${program}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(usr "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${usr}/share/doc/sqf-app")
file(REMOVE "${doc}/LICENSE")
file(COPY_FILE "${CPACK_SQF_DEBIAN_DIR}/copyright" "${doc}/copyright")
file(COPY_FILE "${CPACK_SQF_DEBIAN_DIR}/changelog" "${doc}/changelog.Debian")
file(GLOB pages "${usr}/share/man/man1/*.1")
foreach(file ${pages} "${doc}/changelog.Debian")
  execute_process(COMMAND gzip -9nf ${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The one warning that lintian would give is meant for packages uploaded to Debian's archive
# (a first upload closes its request-for-packaging bug); this package is built outside it.
file(MAKE_DIRECTORY "${usr}/share/lintian/overrides")
file(COPY_FILE "${CPACK_SQF_DEBIAN_DIR}/lintian-overrides" "${usr}/share/lintian/overrides/sqf-app")
