# The desktop's view of the program: the menu entry (which also offers the
# program under "Open with" for text, log and CSV files) and the AppStream
# metainfo that software centres list. Both are configured into the build
# folder and installed as plain files, so the install manifest lists them.
set(STRANDEL_COMMAND strandel)
set(STRANDEL_APP_ID example.quorvane.strandel)

configure_file(${CMAKE_SOURCE_DIR}/resources/strandel.desktop.in
               ${CMAKE_BINARY_DIR}/share/applications/strandel.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/resources/strandel.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/share/metainfo/${STRANDEL_APP_ID}.metainfo.xml @ONLY)

strandel_install(FILES ${CMAKE_BINARY_DIR}/share/applications/strandel.desktop
        DESTINATION share/applications)
strandel_install(FILES ${CMAKE_BINARY_DIR}/share/metainfo/${STRANDEL_APP_ID}.metainfo.xml
        DESTINATION share/metainfo)
