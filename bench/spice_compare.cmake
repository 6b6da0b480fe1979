# The DC and AC comparison with ngspice; bench/CMakeLists.txt includes this
# file. ngspice is a yardstick here, found at run time, and never a dependency
# of the program. Building the target leaves build/spice_compare.sh, which runs
# the comparison on the program of this build.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/spice_compare.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/spice_compare.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(spice_compare ALL DEPENDS zvkelvosim
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spice_compare.py ${CMAKE_CURRENT_LIST_DIR}/gen_circuits.py)
