# Writes the desktop entry at install time, with Exec naming the installed
# program by its full path (only known once the install prefix is).

# The Exec value that starts `program` with no arguments. A path with
# characters outside the plain set is put in double quotes with '"', '`', '$'
# and '\' escaped, as desktop entries require; then '\' and '%' are escaped
# once more for the entry's string syntax.
function(strandel_desktop_exec program out)
    if(program MATCHES "^[A-Za-z0-9/._+-]+$")
        set(value "${program}")
    else()
        string(REPLACE "\\" "\\\\" value "${program}")
        string(REPLACE "\"" "\\\"" value "${value}")
        string(REPLACE "`" "\\`" value "${value}")
        string(REPLACE "$" "\\$" value "${value}")
        set(value "\"${value}\"")
        string(REPLACE "\\" "\\\\" value "${value}")
        string(REPLACE "%" "%%" value "${value}")
    endif()
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Copies the entry `source` to `target`, replacing its Exec line.
function(strandel_write_desktop_entry source program target)
    strandel_desktop_exec("${program}" exec)
    file(READ "${source}" entry)
    string(REGEX MATCH "\nExec=[^\n]*" line "${entry}")
    if(NOT line)
        message(FATAL_ERROR "${source} has no Exec line")
    endif()
    string(REPLACE "${line}" "\nExec=${exec}" entry "${entry}")
    message(STATUS "Installing: ${target}")
    file(WRITE "${target}" "${entry}")
endfunction()
