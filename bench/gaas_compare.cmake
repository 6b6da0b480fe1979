# The comparison of the GaAs MESFET with ngspice (equivalent Statz decks);
# bench/CMakeLists.txt
# includes this file. Building the target leaves build/gaas_compare.sh.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/gaas_compare.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/gaas_compare.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(gaas_compare ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/gaas_compare.py)
