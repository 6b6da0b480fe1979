# The dataset-server client under libFuzzer: the replies of a scripted peer
# (the input, cut into messages as dss_client_fuzz.cpp describes) to a
# listing, a name listing, an existence check, a data-stream read and the
# expression calls, then what they left unread as change notices.
# Included from fuzz/CMakeLists.txt:
#   mkdir -p corpus && build-fuzz/fuzz/dss_client_fuzz -close_fd_mask=1 corpus fuzz/seeds/dss_client
zv_fuzz_target(dss_client_fuzz ${CMAKE_CURRENT_LIST_DIR}/dss_client_fuzz.cpp zv_datasetint)
