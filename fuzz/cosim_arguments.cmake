# The data-flow framework's argument reader (the arguments after -s) under
# libFuzzer. Included from fuzz/CMakeLists.txt:
#   mkdir -p corpus && build-fuzz/fuzz/cosim_arguments_fuzz corpus fuzz/seeds/cosim_arguments
zv_fuzz_target(cosim_arguments_fuzz ${CMAKE_CURRENT_LIST_DIR}/cosim_arguments_fuzz.cpp zv_cosim)
