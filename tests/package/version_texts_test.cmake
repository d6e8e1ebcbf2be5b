# The texts that name the version and stay checked in, against project(VERSION), the one source:
# the changelogs' and the AppStream metadata's newest release, and the package names in the
# README. cmake -DVERSION=<version> -DSOURCE_DIR=<source folder> -P version_texts_test.cmake
set(faults)

# Each package's changelog: file, package name.
foreach(changelog_package IN ITEMS "changelog;quenlith-helper" "quenlith-helperd.changelog;quenlith-helperd")
    list(GET changelog_package 0 changelog)
    list(GET changelog_package 1 package)
    file(STRINGS ${SOURCE_DIR}/packaging/${changelog} changelog_first LIMIT_COUNT 1)
    if(NOT changelog_first MATCHES "^${package} \\(([^)]*)\\) ")
        list(APPEND faults "packaging/${changelog}: no ${package} version in its first line: ${changelog_first}")
    elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
        list(APPEND faults "packaging/${changelog}: the newest entry is ${CMAKE_MATCH_1}")
    endif()
endforeach()

file(GLOB metainfo RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/packaging/*.metainfo.xml)
file(READ ${SOURCE_DIR}/${metainfo} metainfo_text)
if(NOT metainfo_text MATCHES "<release version=\"([^\"]*)\"")
    list(APPEND faults "${metainfo}: no release")
elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    list(APPEND faults "${metainfo}: the newest release is ${CMAKE_MATCH_1}")
endif()

file(READ ${SOURCE_DIR}/README.md readme)
foreach(package IN ITEMS quenlith-helper quenlith-helperd)
    string(REGEX MATCHALL "${package}_[^_ ]*_amd64\\.deb" files "${readme}")
    if(NOT files)
        list(APPEND faults "README.md: names no Debian package ${package}")
    endif()
    foreach(file IN LISTS files)
        if(NOT file STREQUAL "${package}_${VERSION}_amd64.deb")
            list(APPEND faults "README.md: names ${file}")
        endif()
    endforeach()
endforeach()

if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Not version ${VERSION} as project() in CMakeLists.txt has it:\n  ${text}")
endif()
