# The board lines' RLGC matrix file reader under libFuzzer (the input's first
# byte picks the line count, the rest is the file). Included from
# fuzz/CMakeLists.txt:
#   mkdir -p corpus && build-fuzz/fuzz/rlgc_fuzz -close_fd_mask=1 corpus fuzz/seeds/rlgc
zv_fuzz_target(rlgc_fuzz ${CMAKE_CURRENT_LIST_DIR}/rlgc_fuzz.cpp zv_devices)
