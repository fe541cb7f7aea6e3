# A Debian package of the installed layout: `cpack -G DEB` in the build folder.
set(CPACK_PACKAGE_NAME strandel)
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_CONTACT "Team Quorvane <support@quorvane.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.quorvane.example/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Filter the lines of plain-text files")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Strandel Software collects text files (by dialog, folder scan or drag and drop), keeps "
    "every line that contains or does not contain a given text, and lets the results be "
    "pruned further, copied to the clipboard or saved as a new text file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Team Quorvane <support@quorvane.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Libraries the program links come from dpkg-shlibdeps; Qt's platform plugins
# are loaded at run time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Opening the sample folder and the maker's page goes through xdg-open;
# the window's Arial is matched by Liberation Sans.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-liberation")

include(CPack)
