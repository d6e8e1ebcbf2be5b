# The texts that name the version and stay checked in, against project(VERSION), the one source:
# the changelog's and the AppStream metadata's newest release, and the package names in the
# README. cmake -DVERSION=<version> -DSOURCE_DIR=<source folder> -P version_texts_test.cmake
set(faults)

file(STRINGS ${SOURCE_DIR}/packaging/changelog changelog_first LIMIT_COUNT 1)
if(NOT changelog_first MATCHES "^quenlith-helper \\(([^)]*)\\) ")
    list(APPEND faults "packaging/changelog: no version in its first line: ${changelog_first}")
elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    list(APPEND faults "packaging/changelog: the newest entry is ${CMAKE_MATCH_1}")
endif()

file(GLOB metainfo RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/packaging/*.metainfo.xml)
file(READ ${SOURCE_DIR}/${metainfo} metainfo_text)
if(NOT metainfo_text MATCHES "<release version=\"([^\"]*)\"")
    list(APPEND faults "${metainfo}: no release")
elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    list(APPEND faults "${metainfo}: the newest release is ${CMAKE_MATCH_1}")
endif()

file(READ ${SOURCE_DIR}/README.md readme)
string(REGEX MATCHALL "quenlith-helper_[^_ ]*_amd64\\.deb" packages "${readme}")
if(NOT packages)
    list(APPEND faults "README.md: names no Debian package")
endif()
foreach(package IN LISTS packages)
    if(NOT package STREQUAL "quenlith-helper_${VERSION}_amd64.deb")
        list(APPEND faults "README.md: names ${package}")
    endif()
endforeach()

if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Not version ${VERSION} as project() in CMakeLists.txt has it:\n  ${text}")
endif()
