# The MOS Model 9 benchmark: a chain of CMOS inverters with MOS9 transistors
# (DC operating point of a long chain, a transient of a shorter one), timed
# beside ngspice on the same chain with its BSIM3 transistors on cards of
# similar threshold and drive (ngspice has no MOS Model 9);
# bench/CMakeLists.txt includes this file. Building the target leaves
# build/mos9_compare.sh.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/mos9_compare.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/mos9_compare.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(mos9_compare ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/mos9_compare.py)
