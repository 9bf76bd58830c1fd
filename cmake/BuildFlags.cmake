# demo_build_flags(TARGET [CXX_STANDARD N]): how every compiled target of the
# project is built. Standard C++ (17 unless N says otherwise) without
# extensions, named on every command line so that clang-tidy reads the code
# as the compiler does; strict warnings (errors with DEMOS_WERROR); and either
# the sanitizers (DEMOS_SANITIZE) or Debian's hardening flags.
function(demo_build_flags target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "CXX_STANDARD" "")
    if(NOT ARG_CXX_STANDARD)
        set(ARG_CXX_STANDARD 17)
    endif()
    set_target_properties(${target} PROPERTIES
        CXX_STANDARD ${ARG_CXX_STANDARD} CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
    # -Wrestrict: GCC 12 reports a false positive inside std::string at -O3;
    # -Wnull-dereference, for clang only: GCC 12 reports false positives
    # inside libstdc++'s stream buffers when it inlines them.
    # No folder names in what is built, so that a build elsewhere is the same.
    target_compile_options(${target} PRIVATE
        -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast
        -Wnon-virtual-dtor -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
        $<$<CXX_COMPILER_ID:GNU>:-Wduplicated-cond -Wlogical-op>
        $<$<CXX_COMPILER_ID:Clang>:-Wnull-dereference>
        $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict> $<$<BOOL:${DEMOS_WERROR}>:-Werror>)
    if(DEMOS_SANITIZE)
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined
            -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
        target_compile_definitions(${target} PRIVATE _GLIBCXX_ASSERTIONS)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    elseif(DEMOS_HARDENING)
        # What dpkg-buildflags gives, with bind-now; fortify needs optimisation.
        target_compile_options(${target} PRIVATE -fstack-protector-strong
            -fstack-clash-protection -Wformat -Werror=format-security)
        target_compile_definitions(${target} PRIVATE
            $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
        target_link_options(${target} PRIVATE LINKER:-z,relro LINKER:-z,now)
    endif()
endfunction()
