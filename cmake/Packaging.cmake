# cpack -G DEB: a package that installs the program with its desktop entry, MIME types, icons,
# file manager menus and help. The system's triggers refresh the MIME and desktop databases
# when it goes in. lintian reports no error on it (tests/desktop_integration_test.cpp).
set(SELVANE_MAINTAINER "Selvane developers <selvane@example.org>"
    CACHE STRING "Who answers for the Debian package: its Maintainer field and changelog")
set(CPACK_PACKAGE_NAME selvane)
set(CPACK_PACKAGE_VENDOR "Selvane")
set(CPACK_PACKAGE_CONTACT "${SELVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "folder locker: lock folders and files into encrypted archives")
# Lines of at most 72 characters, as Debian shows them.
set(CPACK_PACKAGE_DESCRIPTION
    "Selvane locks a folder or a file into one archive beside it and deletes
the item once the archive is complete, on disk and read back whole;
unlocking brings the item back. Both are behind an access password.

A standard lock hides the content from a glance with the traditional
ZIP encryption. A strong lock encrypts with AES-256 under an archive key
of the user's own, whose recovery key opens the archive in any ZIP tool
that reads AES.

It comes as a desktop program, as terminal commands for scripts, and as
Lock and Unlock entries in the right-click menus of Dolphin, Nemo and
Nautilus.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The binaries go in stripped; their symbols stay in the build folder.
set(CPACK_STRIP_FILES ON)
# The libraries the binaries link (Qt, libsodium, the C++ runtime) become the dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, desktop-file-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-nautilus")

# What Debian asks of every package: in its documentation folder the copyright in the
# machine-readable form and the changelog, and a manual page, compressed the reproducible way.
set(doc ${CMAKE_INSTALL_DATADIR}/doc/selvane)
# Both depend only on what configuring sets, so they are made then.
configure_file(${PROJECT_SOURCE_DIR}/data/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
execute_process(COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/changelog
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${doc})
configure_file(${PROJECT_SOURCE_DIR}/data/selvane.1 ${PROJECT_BINARY_DIR}/selvane.1 @ONLY)
execute_process(COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/selvane.1
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/selvane.1.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${PROJECT_BINARY_DIR}/selvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
include(CPack)
