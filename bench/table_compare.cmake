# The measured-table transistor against the level-1 MOSFET on the same
# circuits (a DC sweep of 100 loaded stages sharing one model); the
# bench/CMakeLists.txt includes this file. Building the target leaves
# build/table_compare.sh.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/table_compare.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/table_compare.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(table_compare ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/table_compare.py)
