# A Debian package of the installed layout: `cpack -G DEB` in the build folder.
# `scripts/package.sh` builds it and checks it with lintian,
# desktop-file-validate and appstreamcli.
set(CPACK_PACKAGE_NAME strandel)
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_CONTACT "Team Quorvane <support@quorvane.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.quorvane.example/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Filter the lines of plain-text files")
# The package description, in lines of at most 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Strandel Software collects text files (by dialog, folder scan, drag and drop\n"
    "or the command line), keeps every line that contains or does not contain a\n"
    "given text, and lets the results be pruned further, copied to the clipboard\n"
    "or saved as a new text file.\n"
    "\n"
    "It is built for logs, exports and lists: it starts at once, stays responsive\n"
    "on gigabytes of text and millions of result rows, and never changes a byte\n"
    "of the files it reads.")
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

# The documents a Debian package carries: the copyright file, the changelog
# and the manual page, the last two compressed as Debian wants them (gzip -9,
# no name or time stamp inside, so the same text gives the same bytes).
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog latest LIMIT_COUNT 1)
if(NOT latest MATCHES "^strandel \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog must start with the entry for ${PROJECT_VERSION}")
endif()
set(STRANDEL_COMPRESSED_DOCS)
# The shell makes no folders for its output, and not every generator makes the
# folders of a custom command's outputs.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
foreach(doc changelog strandel.1)
    set(compressed ${CMAKE_BINARY_DIR}/packaging/${doc}.gz)
    add_custom_command(
        OUTPUT ${compressed}
        COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh ${CMAKE_SOURCE_DIR}/packaging/${doc}
                ${compressed}
        DEPENDS ${CMAKE_SOURCE_DIR}/packaging/${doc}
        COMMENT "Compressing ${doc}"
        VERBATIM)
    list(APPEND STRANDEL_COMPRESSED_DOCS ${compressed})
endforeach()
add_custom_target(strandel_docs ALL DEPENDS ${STRANDEL_COMPRESSED_DOCS})
strandel_install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION share/doc/strandel)
strandel_install(FILES ${CMAKE_BINARY_DIR}/packaging/strandel.1.gz DESTINATION share/man/man1)

include(CPack)
