# The VETMOS parameter-file reader under libFuzzer (fuzz/vetmos_fuzz.cpp).
# Included from fuzz/CMakeLists.txt:
#   mkdir -p corpus && build-fuzz/fuzz/vetmos_fuzz -close_fd_mask=1 corpus fuzz/seeds/vetmos
zv_fuzz_target(vetmos_fuzz ${CMAKE_CURRENT_LIST_DIR}/vetmos_fuzz.cpp zv_ardent_objects)
