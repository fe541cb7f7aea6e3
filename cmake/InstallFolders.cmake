# The folders an install makes. `cmake --install` lists the files it puts down
# in install_manifest.txt, but not the folders it had to make for them; this
# records those in install_folders.txt beside it, deepest first, so that
#
#   xargs rm < install_manifest.txt && xargs rmdir < install_folders.txt
#
# removes everything the install put down and nothing that was there before.
# Every install rule goes through strandel_install(), which notes, just before
# its files go in, which folders on the way to its destination do not exist
# yet. A later install into the same place (prefix and DESTDIR) keeps the
# folders an earlier one recorded, as long as they are still there; CPack's
# install into its staging folder leaves the record alone.

install(CODE [[
    set_property(GLOBAL PROPERTY STRANDEL_FOLDERS_MADE)
    set_property(GLOBAL PROPERTY STRANDEL_FOLDERS_PASSED)
    function(strandel_note_folders destination)
        if(IS_ABSOLUTE "${destination}")
            set(folder "${destination}")
        else()
            set(folder "${CMAKE_INSTALL_PREFIX}/${destination}")
        endif()
        cmake_path(NORMAL_PATH folder)
        string(REGEX REPLACE "(.)/+$" "\\1" folder "${folder}")
        while(NOT folder STREQUAL "/" AND NOT folder STREQUAL "")
            set_property(GLOBAL APPEND PROPERTY STRANDEL_FOLDERS_PASSED "${folder}")
            if(NOT EXISTS "$ENV{DESTDIR}${folder}")
                set_property(GLOBAL APPEND PROPERTY STRANDEL_FOLDERS_MADE "${folder}")
            endif()
            get_filename_component(folder "${folder}" DIRECTORY)
        endwhile()
    endfunction()
]])

# install() with the folders on the way to its DESTINATION noted first.
function(strandel_install)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "DESTINATION" "")
    if(NOT arg_DESTINATION)
        message(FATAL_ERROR "strandel_install needs a DESTINATION")
    endif()
    install(CODE "strandel_note_folders(\"${arg_DESTINATION}\")")
    install(${ARGV})
endfunction()

# After the last install rule: writes the record.
function(strandel_record_install_folders)
    set(record ${CMAKE_BINARY_DIR}/install_folders.txt)
    install(CODE "set(record \"${record}\")")
    install(CODE [[
        # CPack's install into its staging folder is no install on this machine:
        # the record of the last real one stays.
        if(NOT "$ENV{DESTDIR}" MATCHES "/_CPack_Packages/")
            get_property(made GLOBAL PROPERTY STRANDEL_FOLDERS_MADE)
            get_property(passed GLOBAL PROPERTY STRANDEL_FOLDERS_PASSED)
            # Where the install went, so that only a record of the same place is kept.
            set(place "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
            set(earlier_place)
            if(EXISTS "${record}.place")
                file(READ "${record}.place" earlier_place)
            endif()
            if(EXISTS "${record}" AND earlier_place STREQUAL place)
                file(STRINGS "${record}" earlier)
                foreach(folder IN LISTS earlier)
                    list(FIND passed "${folder}" at)
                    if(at GREATER -1 AND IS_DIRECTORY "$ENV{DESTDIR}${folder}")
                        list(APPEND made "${folder}")
                    endif()
                endforeach()
            endif()
            list(REMOVE_DUPLICATES made)
            # Descending order puts every folder before the folder that holds it.
            list(SORT made ORDER DESCENDING)
            list(JOIN made "\n" lines)
            if(lines)
                string(APPEND lines "\n")
            endif()
            file(WRITE "${record}" "${lines}")
            file(WRITE "${record}.place" "${place}")
        endif()
    ]])
endfunction()
