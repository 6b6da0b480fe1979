# The netlist scanner, grammar, build actions and flattening under libFuzzer;
# included from fuzz/CMakeLists.txt. Inputs longer than the scanner's longest
# token reach its limit:
#   build-fuzz/fuzz/parser_fuzz -close_fd_mask=1 -max_len=65536 fuzz/seeds/parser
# Every input tears the parser down and starts a new expression engine, and a
# stopped engine does not give its memory back (43 KB in 614 blocks for
# an empty netlist, more for one that defines much): one process reaches the
# 2 GB resident limit after about 20,000 inputs. Run it as jobs of fewer
# inputs each, each job a process of its own sharing the corpus, for example
#   build-fuzz/fuzz/parser_fuzz -close_fd_mask=3 -max_len=65536 -jobs=30 -workers=3 -runs=15000 \
#       corpus fuzz/seeds/parser tests/netlists
add_executable(parser_fuzz ${CMAKE_CURRENT_LIST_DIR}/parser_fuzz.cpp)
target_compile_options(parser_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(parser_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(parser_fuzz PRIVATE zv_all)
