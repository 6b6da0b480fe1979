# The ladder of rectangular spiral inductors and interdigital capacitors of
# the older library against ngspice on their lumped pi equivalents;
# bench/CMakeLists.txt includes this file.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/corva_mrind_ladder_compare.sh
     CONTENT "#!/bin/sh\nexec /usr/bin/python3 '${CMAKE_CURRENT_LIST_DIR}/corva_mrind_ladder_compare.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(corva_mrind_ladder_compare ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/corva_mrind_ladder_compare.py)
