# The dataset server's commands under libFuzzer: each input line one command
# (or a stream, as dss_server_fuzz.cpp describes), run in a scratch
# directory the server serves. The target changes its working directory to
# that scratch directory, so give the corpus directories as absolute paths.
# Included from fuzz/CMakeLists.txt:
#   mkdir -p corpus && build-fuzz/fuzz/dss_server_fuzz -close_fd_mask=1 "$PWD/corpus" "$PWD/fuzz/seeds/dss_server"
zv_fuzz_target(dss_server_fuzz ${CMAKE_CURRENT_LIST_DIR}/dss_server_fuzz.cpp zv_dss)
