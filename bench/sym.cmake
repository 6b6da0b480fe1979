# The expression engine's benchmark; bench/CMakeLists.txt includes this file.
add_executable(sym_eval_bench ${CMAKE_CURRENT_LIST_DIR}/sym_eval_bench.cpp)
target_link_libraries(sym_eval_bench PRIVATE zv_all)
add_executable(long_chain_bench ${CMAKE_CURRENT_LIST_DIR}/long_chain_bench.cpp)
target_link_libraries(long_chain_bench PRIVATE zv_all)
