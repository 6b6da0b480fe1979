# A 64 MB stream written and read back in 64 KB windows through zvkelvodss on
# the pipe channel and through the local database file, in one run.
add_executable(dss_stream_bench ${CMAKE_CURRENT_LIST_DIR}/dss_stream_bench.cpp)
target_link_libraries(dss_stream_bench PRIVATE zv_all)
add_dependencies(dss_stream_bench zvkelvodss)
target_compile_definitions(dss_stream_bench PRIVATE ZV_DSS_PROGRAM_PATH="$<TARGET_FILE:zvkelvodss>")
