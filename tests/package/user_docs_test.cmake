# The users' guides against the program and against each other: the README's uninstall removes
# what its autostart section has users make; the manual page and the Windows README.txt tell of
# Browse..., the advice in the folder labels' tooltips (quoting the program's own sentence) and
# the one-line log on standard error. cmake -DSOURCE_DIR=<source folder> -P user_docs_test.cmake
cmake_minimum_required(VERSION 3.25)
set(faults)

# A text as one line of single spaces, roff's escapes of "-" and "..." undone.
function(flat out file)
    file(READ ${file} text)
    string(REPLACE "\\-" "-" text "${text}")
    string(REPLACE "\\[u2026]" "…" text "${text}")
    string(REGEX REPLACE "\n\\.[A-Z]+ ?" " " text "${text}")
    string(REGEX REPLACE "[ \r\n\t]+" " " text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ ${SOURCE_DIR}/README.md readme)
# The first two commands, as every guide and script that points at them has them.
string(REGEX MATCHALL "\n    [^ \n][^\n]*" commands "${readme}")
list(SUBLIST commands 0 2 first_two)
if(NOT first_two STREQUAL "\n    scripts/run.sh;\n    scripts/test.sh")
    list(APPEND faults "README.md: the first two commands are ${first_two}")
endif()
# Each file that the README has users copy into their autostart folder, removed on uninstall.
string(REGEX MATCH "\n### Uninstalling\n(.*)" uninstall "${readme}")
string(REGEX REPLACE "\n##.*" "" uninstall "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "\n +cp [^\n]* ~/\\.config/autostart/" copies "${readme}")
if(NOT copies)
    list(APPEND faults "README.md: no copy into ~/.config/autostart/ to check")
endif()
foreach(copy IN LISTS copies)
    string(REGEX MATCH "/([^/ ]+) ~/\\.config/autostart/$" name "${copy}")
    set(name "${CMAKE_MATCH_1}")
    if(NOT uninstall MATCHES "rm [^\n]*~/\\.config/autostart/${name}")
        list(APPEND faults "README.md: Uninstalling leaves ~/.config/autostart/${name}")
    endif()
endforeach()

# The advice for an mp3 folder that cannot be written into, as the program words it.
file(READ ${SOURCE_DIR}/frontend/src/problems.cpp problems)
if(NOT problems MATCHES "\"\\)\\. (Click change to choose a folder this user may write to, or let this user write to it\\.)\"")
    list(APPEND faults "frontend/src/problems.cpp: no advice for an mp3 folder that cannot be written into")
endif()
set(advice "${CMAKE_MATCH_1}")

flat(man ${SOURCE_DIR}/packaging/quenlith-helper.1.in)
flat(windows ${SOURCE_DIR}/packaging/windows/README-windows.txt)
foreach(guide_browse IN ITEMS "man;packaging/quenlith-helper.1.in;Browse…" "windows;packaging/windows/README-windows.txt;\"Browse...\"")
    list(GET guide_browse 0 var)
    list(GET guide_browse 1 guide)
    list(GET guide_browse 2 browse)
    foreach(needed IN ITEMS "${browse}" "tooltip" "standard error" "quenlith-helper: cannot move files into the mp3 folder \""
                            "No file can be moved into the folder " "${advice}")
        string(FIND "${${var}}" "${needed}" at)
        if(at EQUAL -1)
            list(APPEND faults "${guide}: does not tell of ${needed}")
        endif()
    endforeach()
endforeach()

if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "The users' guides:\n  ${text}")
endif()
