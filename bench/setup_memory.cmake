# The set-up memory benchmark; bench/CMakeLists.txt includes this file.
add_executable(setup_memory_bench ${CMAKE_CURRENT_LIST_DIR}/setup_memory_bench.cpp)
target_link_libraries(setup_memory_bench PRIVATE zv_all)
