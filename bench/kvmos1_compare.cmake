# The KV_MOS1 benchmark: a chain of KV_MOS1 common-source stages with resistive
# loads (DC operating point and transient of the pulse through it), timed
# beside ngspice on the same chain with its BSIM3 transistors of similar
# threshold and drive (ngspice has no KV_MOS1);
# bench/CMakeLists.txt includes this file. Building the target leaves
# build/kvmos1_compare.sh.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/kvmos1_compare.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/kvmos1_compare.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(kvmos1_compare ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/kvmos1_compare.py)
