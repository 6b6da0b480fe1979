# The netlist scanner, grammar, build actions and flattening under libFuzzer;
# included from fuzz/CMakeLists.txt. Inputs longer than the scanner's longest
# token reach its limit:
#   build-fuzz/fuzz/parser_fuzz -close_fd_mask=1 -max_len=65536 fuzz/seeds/parser
add_executable(parser_fuzz ${CMAKE_CURRENT_LIST_DIR}/parser_fuzz.cpp)
target_compile_options(parser_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(parser_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(parser_fuzz PRIVATE zv_all)
