# Static analysis, formatting and the scripts' checks: label "lint".
# The tree is linted once, on the build machine, with one clang major:
# clang-tidy and clang-format of different majors disagree on the same code.
# Elsewhere (Debian 13, testing) the build says so and adds no lint tests.
set(DEMO_LINT_CLANG_MAJOR 14)

function(demo_lint_tool variable tool)
    find_program(${variable} NAMES ${tool}-${DEMO_LINT_CLANG_MAJOR} ${tool})
    if(NOT ${variable})
        set(demo_lint_missing "${demo_lint_missing} ${tool}" PARENT_SCOPE)
        return()
    endif()
    execute_process(COMMAND ${${variable}} --version OUTPUT_VARIABLE version)
    string(REGEX MATCH "version ([0-9]+)" version "${version}")
    if(NOT CMAKE_MATCH_1 STREQUAL DEMO_LINT_CLANG_MAJOR)
        set(demo_lint_missing "${demo_lint_missing} ${tool}-${DEMO_LINT_CLANG_MAJOR} (found ${CMAKE_MATCH_1})"
            PARENT_SCOPE)
    endif()
endfunction()

set(demo_lint_missing "")
demo_lint_tool(CLANG_TIDY clang-tidy)
demo_lint_tool(CLANG_FORMAT clang-format)
find_program(CPPCHECK cppcheck)
find_program(SHELLCHECK shellcheck)
foreach(tool CPPCHECK SHELLCHECK)
    if(NOT ${tool})
        string(TOLOWER ${tool} name)
        string(APPEND demo_lint_missing " ${name}")
    endif()
endforeach()
if(demo_lint_missing)
    message(WARNING "No lint tests: the tree is linted with clang ${DEMO_LINT_CLANG_MAJOR}'s "
                    "clang-tidy and clang-format, cppcheck and shellcheck; missing here:"
                    "${demo_lint_missing}. (tools/install-deps lint installs them on Debian 12; "
                    "-DDEMOS_LINT=OFF turns this off.)")
    return()
endif()
message(STATUS "Lint with ${CLANG_TIDY}, ${CLANG_FORMAT}, ${CPPCHECK} and ${SHELLCHECK}")

set(program_sources "")
foreach(program IN LISTS DEMO_PROGRAMS)
    get_target_property(source ${program} SOURCES)
    list(APPEND program_sources ${source})
endforeach()
file(GLOB test_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/harness/*.cpp
     ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/bench/*.cpp
     ${PROJECT_SOURCE_DIR}/bench/figures/*.cpp
     ${PROJECT_SOURCE_DIR}/tools/*.cpp)
file(GLOB test_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/harness/*.hpp
     ${PROJECT_SOURCE_DIR}/tests/*.hpp ${PROJECT_SOURCE_DIR}/bench/*.hpp)

# The checks are in .clang-tidy (and, for the test code, tests/.clang-tidy);
# clang does not know the GCC-only warning options. One test a file, so that
# they run in parallel, and before the short end-to-end cases (COST). A file
# whose translation unit, flags, checks and tool are as when it last passed
# is not analysed again (tools/tidy-cached).
foreach(source IN LISTS program_sources test_sources)
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${source})
    add_test(NAME clang-tidy:${name}
             COMMAND ${PROJECT_SOURCE_DIR}/tools/tidy-cached ${PROJECT_BINARY_DIR} ${source}
                     ${CLANG_TIDY} -p ${PROJECT_BINARY_DIR} --quiet
                     --extra-arg=-Wno-unknown-warning-option)
    set_tests_properties(clang-tidy:${name} PROPERTIES LABELS lint TIMEOUT 600 COST 10)
endforeach()
# cppcheck on what runs inside the programs: their sources and the probes.
add_test(NAME cppcheck
         COMMAND ${CPPCHECK} --enable=warning,style,performance,portability --std=c++17 --quiet
                 --error-exitcode=1 --suppress=missingIncludeSystem --inline-suppr
                 ${program_sources} ${PROJECT_SOURCE_DIR}/harness/probe.cpp
                 ${PROJECT_SOURCE_DIR}/bench/bench_probe.cpp)
# A failure ends with the command that rewrites the files as it wants them.
add_test(NAME clang-format
         COMMAND sh -c "\"$0\" --dry-run --Werror \"$@\" && exit 0; status=$?
                        echo \"to mend it: clang-format-${DEMO_LINT_CLANG_MAJOR} -i FILE..., of the files named above\"
                        exit $status"
                 ${CLANG_FORMAT} ${program_sources} ${test_sources} ${test_headers})
# Every shell script of the tree: the files whose first line names bash or sh.
file(GLOB_RECURSE candidates LIST_DIRECTORIES false ${PROJECT_SOURCE_DIR}/tools/*
     ${PROJECT_SOURCE_DIR}/bench/* ${PROJECT_SOURCE_DIR}/.ci/* ${PROJECT_SOURCE_DIR}/debian/tests/*)
set(scripts "")
foreach(file IN LISTS candidates)
    file(STRINGS ${file} first LIMIT_COUNT 1)
    if(first MATCHES "^#!.*[/ ](bash|sh)$")
        list(APPEND scripts ${file})
    endif()
endforeach()
add_test(NAME shellcheck COMMAND ${SHELLCHECK} --external-sources ${scripts})
set_tests_properties(cppcheck clang-format shellcheck PROPERTIES LABELS lint TIMEOUT 120)
