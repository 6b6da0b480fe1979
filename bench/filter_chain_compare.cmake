# The filter-chain benchmark against ngspice LC ladders;
# bench/CMakeLists.txt includes this file. ngspice is found at run time.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/filter_chain_compare.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/filter_chain_compare.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(filter_chain_compare ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/filter_chain_compare.py)
