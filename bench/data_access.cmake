# access_data over a two-level S-parameter table (10^4 frequencies x 10 bias
# points) at 10^5 frequencies, beside scipy on the same data.
add_executable(data_access_bench ${CMAKE_CURRENT_LIST_DIR}/data_access_bench.cpp)
target_link_libraries(data_access_bench PRIVATE zv_all)
target_compile_definitions(data_access_bench PRIVATE ZV_BENCH_DIR="${CMAKE_CURRENT_LIST_DIR}")
