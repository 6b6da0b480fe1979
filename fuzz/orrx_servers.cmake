# The clients of the status window, help viewer, kept servers and graphics
# server under libFuzzer, reading what arbitrary bytes make of the servers'
# replies (the input format is at the top of orrx_servers_fuzz.cpp). Included
# from fuzz/CMakeLists.txt:
#   mkdir -p corpus && build-fuzz/fuzz/orrx_servers_fuzz -close_fd_mask=3 corpus fuzz/seeds/orrx_servers
zv_fuzz_target(orrx_servers_fuzz ${CMAKE_CURRENT_LIST_DIR}/orrx_servers_fuzz.cpp zv_orrx)
