# The harmonic-balance block LU and real FFT benchmark; KLU (found by
# sparse.cmake, included before this file) solves the expanded real system.
add_executable(bench_block ${CMAKE_CURRENT_LIST_DIR}/block_bench.cpp)
target_include_directories(bench_block PRIVATE ${KLU_INCLUDE_DIR})
target_link_libraries(bench_block PRIVATE zv_all PkgConfig::FFTW3 ${KLU_LIBRARY} ${AMD_LIBRARY} ${COLAMD_LIBRARY}
                      ${BTF_LIBRARY} ${SUITESPARSE_CONFIG_LIBRARY})
