# The dataset operators over a million-point Complex value, beside numpy.
add_executable(dataset_ops_bench ${CMAKE_CURRENT_LIST_DIR}/dataset_ops_bench.cpp)
target_link_libraries(dataset_ops_bench PRIVATE zv_all)
target_compile_definitions(dataset_ops_bench PRIVATE ZV_BENCH_DIR="${CMAKE_CURRENT_LIST_DIR}")
# The dataset functions on the same data (and a 2^20-point transform).
add_executable(dataset_functions_bench ${CMAKE_CURRENT_LIST_DIR}/dataset_ops_bench.cpp)
target_link_libraries(dataset_functions_bench PRIVATE zv_all)
target_compile_definitions(dataset_functions_bench PRIVATE ZV_BENCH_DIR="${CMAKE_CURRENT_LIST_DIR}" ZV_BENCH_FUNCTIONS=1)
