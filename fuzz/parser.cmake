# The netlist scanner and grammar under libFuzzer; included from fuzz/CMakeLists.txt.
#   build-fuzz/fuzz/parser_fuzz -close_fd_mask=1 fuzz/seeds
add_executable(parser_fuzz ${CMAKE_CURRENT_LIST_DIR}/parser_fuzz.cpp)
target_compile_options(parser_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(parser_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(parser_fuzz PRIVATE zv_all)
