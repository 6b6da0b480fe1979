# libFuzzer target over the rawfile reader behind readraw, readlib and
# readdata; included by fuzz/CMakeLists.txt in a clang build with the
# sanitizers.
#   mkdir -p corpus && build-fuzz/fuzz/rawfile_reader_fuzz -close_fd_mask=1 corpus fuzz/seeds/rawfile
# The first line of an input is the plot pattern and the vector pattern,
# separated by a tab; the rest is the rawfile.
if(TARGET zv_output)
  target_compile_options(zv_output PRIVATE -fsanitize=fuzzer-no-link)
endif()

add_executable(rawfile_reader_fuzz ${CMAKE_CURRENT_LIST_DIR}/rawfile_reader_fuzz.cpp)
target_compile_options(rawfile_reader_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(rawfile_reader_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(rawfile_reader_fuzz PRIVATE zv_all)
