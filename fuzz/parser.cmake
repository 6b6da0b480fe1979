# The netlist scanner and grammar under libFuzzer; included from fuzz/CMakeLists.txt.
#   build-fuzz/fuzz/fuzz_parser -close_fd_mask=1 fuzz/seeds
add_executable(fuzz_parser ${CMAKE_CURRENT_LIST_DIR}/parser_fuzz.cpp)
target_compile_options(fuzz_parser PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_parser PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_parser PRIVATE zv_all)
