# Read by cpack once per generator: the .deb installs under /usr, the archive unpacks to one
# folder that holds bin/ and share/.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
endif()
