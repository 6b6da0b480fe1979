# The netlist scanner, grammar, build actions and flattening under libFuzzer;
# included from fuzz/CMakeLists.txt. Inputs longer than the scanner's longest
# token reach its limit:
#   build-fuzz/fuzz/parser_fuzz -close_fd_mask=1 -max_len=65536 fuzz/seeds/parser
# Every input tears the parser down, which releases its expression engine
# whole, and starts a new one: one process holds about what one input needs
# (20,000 inputs from the seeds and tests/netlists took its resident size
# from 516 to 549 MB under the sanitizers, where a kept engine per input had
# taken it from 629 to 1,702 MB), so a long run needs no splitting into jobs:
#   build-fuzz/fuzz/parser_fuzz -close_fd_mask=3 -max_len=65536 corpus fuzz/seeds/parser tests/netlists
add_executable(parser_fuzz ${CMAKE_CURRENT_LIST_DIR}/parser_fuzz.cpp)
target_compile_options(parser_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(parser_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(parser_fuzz PRIVATE zv_all)
