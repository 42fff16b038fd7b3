# Debian's hardening flags as dpkg-buildflags gives them with every hardening feature on:
# the stack protector, _FORTIFY_SOURCE, format string checks, and relocations made read-only
# and bound at start-up (-z relro -z now). Only these: optimisation and debug information stay
# the build type's. Left out under the sanitizers and the fuzzers, which check on their own,
# and without optimisation, which _FORTIFY_SOURCE needs.
if(NOT DAILY_UPLOAD_HARDENING OR DAILY_UPLOAD_SANITIZE OR DAILY_UPLOAD_FUZZ)
    return()
endif()
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
    message(STATUS "dpkg-buildflags not found: built without Debian's hardening flags")
    return()
endif()

# dpkg's own path maps name the folder CMake runs in; Reproducible.cmake maps the source and
# build folders instead.
set(ENV{DEB_BUILD_MAINT_OPTIONS} "hardening=+all reproducible=-fixfilepath,-fixdebugpath")
set(ENV{DEB_CPPFLAGS_MAINT_STRIP} "")
set(ENV{DEB_CXXFLAGS_MAINT_STRIP} "-g -O2")
set(hardening_flags)
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE ${kind} OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(${kind} UNIX_COMMAND "${${kind}}")
endforeach()
unset(ENV{DEB_BUILD_MAINT_OPTIONS})
unset(ENV{DEB_CPPFLAGS_MAINT_STRIP})
unset(ENV{DEB_CXXFLAGS_MAINT_STRIP})

foreach(flag IN LISTS CPPFLAGS CXXFLAGS)
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${flag}>")
endforeach()
add_link_options(${LDFLAGS})
set(DAILY_UPLOAD_HARDENED ON)
message(STATUS "Hardening flags: ${CPPFLAGS} ${CXXFLAGS} ${LDFLAGS}")
