# Measuring tools; see bench/README.md and scripts/bench.
add_executable(make_samples ${CMAKE_CURRENT_LIST_DIR}/MakeSamples.cpp)

add_executable(sink ${CMAKE_CURRENT_LIST_DIR}/sink.cpp)
target_link_libraries(sink PRIVATE OpenSSL::SSL Threads::Threads)

add_executable(raw_send ${CMAKE_CURRENT_LIST_DIR}/raw_send.cpp)
