# The small circuits beside ngspice (one-device DC sweeps, a divider's
# start-up); bench/CMakeLists.txt includes this file. Building the target
# leaves build/small_circuit_compare.sh.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/small_circuit_compare.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/small_circuit_compare.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(small_circuit_compare ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/small_circuit_compare.py)
