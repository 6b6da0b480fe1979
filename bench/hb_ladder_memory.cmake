# Peak memory of harmonic balance on the diode ladder against ngspice's
# transient of the same ladder; bench/CMakeLists.txt includes this file.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/hb_ladder_memory.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/hb_ladder_memory.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(hb_ladder_memory ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/hb_ladder_memory.py)
