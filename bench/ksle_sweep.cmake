# The measurement-equation benchmark;
# bench/CMakeLists.txt includes this file.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/ksle_sweep.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/ksle_sweep.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(ksle_sweep ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/ksle_sweep.py)
