# One .deb of every program of the list: cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "sfml-desktop-demos developers <developers@sfml-desktop-demos.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small interactive SFML demo programs")
# A line for each program, from the list's SUMMARY.
get_property(summaries GLOBAL PROPERTY DEMO_PROGRAM_SUMMARIES)
set(CPACK_PACKAGE_DESCRIPTION "Small desktop demos, each one C++ file on SFML:\n${summaries}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Runtime dependencies come from dpkg-shlibdeps, not from a hand-written list.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# A package that rebuilds bit for bit: every time in it is the source's (its
# last commit's, or the release date outside git), not the build's, unless
# the packager's SOURCE_DATE_EPOCH says otherwise. CMake's timestamps and
# cpack's archives both read SOURCE_DATE_EPOCH.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(demo_source_date $ENV{SOURCE_DATE_EPOCH})
else()
    set(demo_source_date 1798070400) # 2026-12-24, the release of 0.1.0
    find_package(Git QUIET)
    if(GIT_FOUND)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
                        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE status
                        OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        # Only this project's own history, not that of a repository it sits in.
        if(status EQUAL 0 AND top STREQUAL PROJECT_SOURCE_DIR)
            execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                            OUTPUT_VARIABLE demo_source_date OUTPUT_STRIP_TRAILING_WHITESPACE)
        endif()
    endif()
    set(ENV{SOURCE_DATE_EPOCH} ${demo_source_date})
endif()
# cpack runs later, in an environment of its own: it sets the time there.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackSourceDate.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
    "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n"
    "    set(ENV{SOURCE_DATE_EPOCH} ${demo_source_date})\n"
    "endif()\n")

# Debian wants a copyright file and a changelog in the package's doc folder.
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog)
string(TIMESTAMP today "%a, %d %b %Y 00:00:00 +0000" UTC)
file(WRITE ${changelog}
    "${PROJECT_NAME} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * Release ${PROJECT_VERSION}.\n\n"
    " -- ${CPACK_PACKAGE_CONTACT}  ${today}\n")
add_custom_command(OUTPUT ${changelog}.gz
    COMMAND gzip -9nc ${changelog} > ${changelog}.gz
    DEPENDS ${changelog} VERBATIM)
add_custom_target(package-changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The copyright file in Debian's format, around the text of LICENSE.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
list(REMOVE_AT license_lines 0 1 2 3) # the title and the copyright line
set(copyright_text "")
foreach(line IN LISTS license_lines)
    if(line STREQUAL "")
        set(line ".")
    endif()
    string(APPEND copyright_text " ${line}\n")
endforeach()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${PROJECT_NAME}\n\n"
    "Files: *\n"
    "Copyright: 2026 The ${PROJECT_NAME} developers\n"
    "License: Expat\n\n"
    "License: Expat\n${copyright_text}")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)
