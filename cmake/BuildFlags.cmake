# demo_build_flags(TARGET [CXX_STANDARD N] [TEST_PROGRAM]): how every compiled
# target of the project is built. Standard C++ (17 unless N says otherwise)
# without extensions, named on every command line so that clang-tidy reads the
# code as the compiler does; strict warnings (errors with DEMOS_WERROR); and
# either the sanitizers (DEMOS_SANITIZE) or Debian's hardening flags. A
# TEST_PROGRAM waits on X servers and programs, not on its own code: it is
# built without optimisation, in half the time.
function(demo_build_flags target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "TEST_PROGRAM" "CXX_STANDARD" "")
    if(NOT ARG_CXX_STANDARD)
        set(ARG_CXX_STANDARD 17)
    endif()
    set_target_properties(${target} PROPERTIES
        CXX_STANDARD ${ARG_CXX_STANDARD} CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
    # No folder names in what is built, so that a build elsewhere is the same.
    target_compile_options(${target} PRIVATE
        -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic          # the common set, and what ISO C++ forbids
        -Wconversion -Wsign-conversion    # a value that a conversion changes (float to int, signed to unsigned)
        -Wshadow                          # a name that hides another: a variable used in the wrong scope
        -Wold-style-cast                  # C casts, which may cast away more than meant
        -Wnon-virtual-dtor                # a class with virtual functions deleted through its base
        -Wdouble-promotion                # float arithmetic silently done in double
        -Wformat=2                        # printf formats that do not match, or are not literals
        -Wimplicit-fallthrough            # a switch case that runs into the next unmarked
        # GCC only: an if-else chain that tests the same condition twice, and
        # && / || where a bitwise operator was meant.
        $<$<CXX_COMPILER_ID:GNU>:-Wduplicated-cond -Wlogical-op>
        # Clang only: GCC 12 reports false positives inside libstdc++'s stream
        # buffers when it inlines them.
        $<$<CXX_COMPILER_ID:Clang>:-Wnull-dereference>
        # Off for GCC: GCC 12 reports a false positive inside std::string at -O3.
        $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>
        $<$<BOOL:${DEMOS_WERROR}>:-Werror>)
    if(ARG_TEST_PROGRAM)
        target_compile_options(${target} PRIVATE -O0) # after the build type's -O2
    endif()
    if(DEMOS_SANITIZE)
        # Out-of-bounds and freed memory, leaks (address); overflow, bad shifts
        # and casts (undefined behaviour), each ending the program at once;
        # frame pointers for whole stacks; libstdc++'s own bounds checks.
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined
            -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
        target_compile_definitions(${target} PRIVATE _GLIBCXX_ASSERTIONS)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    else()
        # What dpkg-buildflags gives, as a package is built:
        target_compile_options(${target} PRIVATE
            -fstack-protector-strong          # a canary against stack overflows
            -fstack-clash-protection          # no stack growth past the guard page
            -Wformat -Werror=format-security) # no printf with a format from outside
        # Checked string and memory functions; fortify needs optimisation.
        if(NOT ARG_TEST_PROGRAM)
            target_compile_definitions(${target} PRIVATE
                $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
        endif()
        # Relocations read-only after start-up, all resolved at once (bind-now).
        target_link_options(${target} PRIVATE LINKER:-z,relro LINKER:-z,now)
    endif()
endfunction()
