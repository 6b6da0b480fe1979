# The cross-section solver's benchmark; bench/CMakeLists.txt includes this file.
add_executable(xsec_bench ${CMAKE_CURRENT_LIST_DIR}/xsec_bench.cpp)
target_link_libraries(xsec_bench PRIVATE zv_all)
