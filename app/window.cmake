# The window module daily-upload-window.so, loaded at run time so that batch runs never
# load Qt, and the library the window tests link.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

add_library(du_window STATIC uMain.cpp Dialogs.cpp)
set_target_properties(du_window PROPERTIES AUTOMOC ON)
target_link_libraries(du_window PUBLIC du_core Qt6::Widgets)

add_library(daily-upload-window MODULE WindowEntry.cpp)
target_link_libraries(daily-upload-window PRIVATE du_window)
set_target_properties(daily-upload-window PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
