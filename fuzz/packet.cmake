# The packet channel and the command server under libFuzzer: framing, the
# header split, dispatch, streams, the queue and commands (the format of an
# input is described at the top of packet_fuzz.cpp). Included from
# fuzz/CMakeLists.txt:
#   mkdir -p corpus && build-fuzz/fuzz/packet_fuzz -close_fd_mask=3 corpus fuzz/seeds/packet
zv_fuzz_target(packet_fuzz ${CMAKE_CURRENT_LIST_DIR}/packet_fuzz.cpp zv_orrx zv_genserver)
