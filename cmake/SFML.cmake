# Finds SFML 3, or else SFML 2.5 or a later 2.x, with its graphics, window and
# system modules, and names their targets in DEMO_SFML_LIBRARIES. SFML 3 comes
# first: it is what current releases ship, and no Debian installs both.
# An SFML_DIR given on the command line is the only place looked in, so a
# chosen copy never gives way silently to the system's.
set(demo_sfml_chosen "${SFML_DIR}")
if(demo_sfml_chosen)
    set(demo_sfml_where NO_DEFAULT_PATH PATHS ${demo_sfml_chosen})
endif()

find_package(SFML 3 CONFIG QUIET COMPONENTS Graphics Window System ${demo_sfml_where})
if(SFML_FOUND)
    set(DEMO_SFML_LIBRARIES SFML::Graphics SFML::Window SFML::System)
else()
    find_package(SFML 2.5 CONFIG QUIET COMPONENTS graphics window system ${demo_sfml_where})
    if(SFML_FOUND)
        set(DEMO_SFML_LIBRARIES sfml-graphics sfml-window sfml-system)
    endif()
endif()

if(NOT SFML_FOUND)
    if(demo_sfml_chosen)
        # Kept, so that configuring again looks there again, not elsewhere.
        set(SFML_DIR "${demo_sfml_chosen}" CACHE PATH "Where SFMLConfig.cmake is" FORCE)
        set(demo_sfml_hint "SFML_DIR=${demo_sfml_chosen} holds neither.")
    else()
        string(CONCAT demo_sfml_hint "On Debian or Ubuntu: apt-get install libsfml-dev. "
                      "For a copy elsewhere: -DSFML_DIR=<prefix>/lib/cmake/SFML.")
    endif()
    message(FATAL_ERROR "SFML not found: the demos need SFML 3.x, or 2.5 or a later 2.x, "
                        "with its graphics, window and system modules. ${demo_sfml_hint}")
endif()
message(STATUS "Found SFML ${SFML_VERSION} in ${SFML_DIR}")
