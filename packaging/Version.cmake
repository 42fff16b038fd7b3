# The version the program and its packages carry, in DAILY_UPLOAD_VERSION: the release
# version, plus the number of commits and the short hash for a build from a git checkout
# (1.0.0+git42.abc1234), so that the packages of each later commit install over those of
# an earlier one. DAILY_UPLOAD_SOURCE_DATE_EPOCH is the time the sources were made, which
# the packages carry instead of the time of the build so that two builds of one commit give
# the same bytes: SOURCE_DATE_EPOCH when the builder sets it, else the time of that commit,
# else the time of the top CMakeLists.txt (an archive made by git archive dates every file
# to its commit). DAILY_UPLOAD_VERSION_DATE is the same time in RFC 2822, for the packages'
# changelog.
set(DAILY_UPLOAD_VERSION ${PROJECT_VERSION})
set(seconds "")

find_package(Git QUIET)
if(GIT_FOUND)
    # Only the project's own checkout counts, not one the source happens to lie in.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed AND top)
        file(REAL_PATH "${top}" top)
        file(REAL_PATH "${PROJECT_SOURCE_DIR}" source)
    endif()
    if(NOT failed AND top STREQUAL source)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct HEAD
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE seconds OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(count MATCHES "^[0-9]+$" AND hash MATCHES "^[0-9a-f]+$")
            set(DAILY_UPLOAD_VERSION "${PROJECT_VERSION}+git${count}.${hash}")
        endif()

        # A new commit or another branch configures again, so the version follows HEAD.
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --symbolic-full-name HEAD
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE ref OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        set(watched HEAD packed-refs)
        if(ref MATCHES "^refs/")
            list(APPEND watched ${ref})
        endif()
        foreach(name IN LISTS watched)
            execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute
                                    --git-path ${name}
                WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
            if(path AND EXISTS "${path}")
                set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY
                             CMAKE_CONFIGURE_DEPENDS "${path}")
            endif()
        endforeach()
    endif()
endif()
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(DAILY_UPLOAD_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
elseif(seconds MATCHES "^[0-9]+$")
    set(DAILY_UPLOAD_SOURCE_DATE_EPOCH ${seconds})
else()
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt DAILY_UPLOAD_SOURCE_DATE_EPOCH "%s" UTC)
endif()
if(NOT DAILY_UPLOAD_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is no number of seconds: ${DAILY_UPLOAD_SOURCE_DATE_EPOCH}")
endif()
set(given "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${DAILY_UPLOAD_SOURCE_DATE_EPOCH})
string(TIMESTAMP DAILY_UPLOAD_VERSION_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(given STREQUAL "")
    unset(ENV{SOURCE_DATE_EPOCH})
endif()
message(STATUS "daily-upload version ${DAILY_UPLOAD_VERSION} of ${DAILY_UPLOAD_VERSION_DATE}")

# The Debian packages' version: this version with the packaging's own revision.
set(DAILY_UPLOAD_PACKAGE_VERSION "${DAILY_UPLOAD_VERSION}-1")
