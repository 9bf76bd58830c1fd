# What Debian's package (debian/) takes from the build: a line of its
# description for each program of the list, from the list's SUMMARY
# (debian/rules puts them into the package's control file).
get_property(summaries GLOBAL PROPERTY DEMO_PROGRAM_SUMMARIES)
file(WRITE ${PROJECT_BINARY_DIR}/package-description "${summaries}")
