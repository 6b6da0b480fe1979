# libFuzzer target over the data-file readers and the ".ds" opener; included
# by fuzz/CMakeLists.txt in a clang build with the sanitizers.
#   mkdir -p corpus && build-fuzz/fuzz/dataset_fuzz -close_fd_mask=1 corpus fuzz/seeds/dataset
# Each seed starts with the two bytes the target reads first: the reader
# (3 for the TABF subtypes) and the option byte (subtype and data format).
foreach(library zv_gendata zv_dio)
  if(TARGET ${library})
    target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endforeach()

add_executable(dataset_fuzz ${CMAKE_CURRENT_LIST_DIR}/dataset_fuzz.cpp)
target_compile_options(dataset_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(dataset_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(dataset_fuzz PRIVATE zv_all)
