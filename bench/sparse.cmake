# The sparse package's benchmark against KLU; bench/CMakeLists.txt includes this
# file. KLU is a yardstick here and never a dependency of the program.
find_path(KLU_INCLUDE_DIR klu.h PATH_SUFFIXES suitesparse REQUIRED)
find_library(KLU_LIBRARY klu REQUIRED)
find_library(AMD_LIBRARY amd REQUIRED)
find_library(COLAMD_LIBRARY colamd REQUIRED)
find_library(BTF_LIBRARY btf REQUIRED)
find_library(SUITESPARSE_CONFIG_LIBRARY suitesparseconfig REQUIRED)

add_executable(bench_sparse ${CMAKE_CURRENT_LIST_DIR}/sparse_bench.cpp)
target_include_directories(bench_sparse PRIVATE ${KLU_INCLUDE_DIR})
target_link_libraries(bench_sparse PRIVATE zv_all ${KLU_LIBRARY} ${AMD_LIBRARY} ${COLAMD_LIBRARY}
                      ${BTF_LIBRARY} ${SUITESPARSE_CONFIG_LIBRARY})
