# The flattener's benchmark; bench/CMakeLists.txt includes this file.
add_executable(flatten_bench ${CMAKE_CURRENT_LIST_DIR}/flatten_bench.cpp)
target_link_libraries(flatten_bench PRIVATE zv_all)
