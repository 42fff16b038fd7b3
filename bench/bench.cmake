# Benchmarks and measuring tools; see bench/README.md and scripts/bench.
find_package(benchmark QUIET)

add_library(du_bench_files STATIC ${CMAKE_CURRENT_LIST_DIR}/SampleFiles.cpp)
target_include_directories(du_bench_files PUBLIC ${PROJECT_SOURCE_DIR})

if(benchmark_FOUND)
    add_executable(body_bench ${CMAKE_CURRENT_LIST_DIR}/BodyBench.cpp)
    target_link_libraries(body_bench PRIVATE du_multipart du_bench_files benchmark::benchmark)
endif()

add_executable(body_peak ${CMAKE_CURRENT_LIST_DIR}/BodyPeak.cpp)
target_link_libraries(body_peak PRIVATE du_multipart)

add_executable(make_samples ${CMAKE_CURRENT_LIST_DIR}/MakeSamples.cpp)
target_link_libraries(make_samples PRIVATE du_bench_files)

add_executable(sink ${CMAKE_CURRENT_LIST_DIR}/sink.cpp)
target_link_libraries(sink PRIVATE OpenSSL::SSL Threads::Threads)

add_executable(raw_send ${CMAKE_CURRENT_LIST_DIR}/raw_send.cpp)
