# What makes two builds of one commit give the same packages byte for byte, wherever and
# whenever they are made (Debian's reproducible-builds rules).

# The source and build folders are left out of what the compiler writes: __FILE__, and the
# debug information, from which the linker's build id is computed, that stripping keeps.
# GCC applies the last map that matches, so a build folder inside the sources is mapped as
# one elsewhere. Debug builds keep the real paths for the debugger.
foreach(folder IN ITEMS ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${folder}=.>")
endforeach()

# CPack dates every archive member, and the archives themselves, to SOURCE_DATE_EPOCH when
# it is set; otherwise to the time of the build.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/CPackSourceDate.cmake @ONLY CONTENT [[
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} @DAILY_UPLOAD_SOURCE_DATE_EPOCH@)
endif()
]])
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackSourceDate.cmake)
