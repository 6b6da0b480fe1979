# The extension-language scanner, grammar and compiler under libFuzzer; each input
# is compiled as one command text and never run. Included from fuzz/CMakeLists.txt:
#   build-fuzz/fuzz/ksl_compile_fuzz -close_fd_mask=3 fuzz/seeds/ksl
if(TARGET zv_ksl)
  target_compile_options(zv_ksl PRIVATE -fsanitize=fuzzer-no-link)
endif()
add_executable(ksl_compile_fuzz ${CMAKE_CURRENT_LIST_DIR}/ksl_compile_fuzz.cpp)
target_compile_options(ksl_compile_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(ksl_compile_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(ksl_compile_fuzz PRIVATE zv_all)

# The token-file loader over arbitrary bytes (read without running):
#   build-fuzz/fuzz/ksl_load_fuzz -close_fd_mask=3 fuzz/seeds/ktf
add_executable(ksl_load_fuzz ${CMAKE_CURRENT_LIST_DIR}/ksl_load_fuzz.cpp)
target_compile_options(ksl_load_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(ksl_load_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(ksl_load_fuzz PRIVATE zv_all)

# Scripts compiled and run (through a token file for odd-sized inputs), in a
# sandbox without the words that reach outside the process, each stopped
# after a fraction of a second:
#   build-fuzz/fuzz/ksl_run_fuzz -close_fd_mask=3 -max_len=4096 fuzz/seeds/ksl
add_executable(ksl_run_fuzz ${CMAKE_CURRENT_LIST_DIR}/ksl_run_fuzz.cpp)
target_compile_options(ksl_run_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(ksl_run_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(ksl_run_fuzz PRIVATE zv_all)
