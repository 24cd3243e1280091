# cpack -G DEB: a package that installs the program with its desktop entry, MIME types, icons
# and help. The system's triggers refresh the MIME and desktop databases when it goes in.
set(CPACK_PACKAGE_NAME selvane)
set(CPACK_PACKAGE_VENDOR "Selvane")
set(CPACK_PACKAGE_CONTACT "Selvane developers <selvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Folder locker: lock folders and files into encrypted archives")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the binaries link (Qt, libsodium, the C++ runtime) become the dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, desktop-file-utils")
include(CPack)
