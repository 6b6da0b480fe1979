# The comparison of the junction kinds with ngspice (equivalent decks, and the
# DC operating point of a large diode ladder timed beside it); bench/CMakeLists.txt
# includes this file. Building the target leaves build/junction_compare.sh.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/junction_compare.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/junction_compare.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(junction_compare ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/junction_compare.py)
