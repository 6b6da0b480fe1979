# The dataset name resolver's alias file reader under libFuzzer (the input's
# first byte picks the letter-case rule, the rest is the file). Included from
# fuzz/CMakeLists.txt:
#   mkdir -p corpus && build-fuzz/fuzz/alias_file_fuzz -close_fd_mask=1 corpus fuzz/seeds/alias_file
zv_fuzz_target(alias_file_fuzz ${CMAKE_CURRENT_LIST_DIR}/alias_file_fuzz.cpp zv_datasetint)
