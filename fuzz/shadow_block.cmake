# The shadow-model block reader of the optimisation package under libFuzzer
# (the input is the block handed in; an accepted block drives a small yield
# job of its variable count). Included from fuzz/CMakeLists.txt:
#   mkdir -p corpus && build-fuzz/fuzz/shadow_block_fuzz corpus fuzz/seeds/shadow_block
zv_fuzz_target(shadow_block_fuzz ${CMAKE_CURRENT_LIST_DIR}/shadow_block_fuzz.cpp zv_vudovo)
