# The scalable HEMT's power-amplifier benchmark (harmonic-balance sweep
# against our transient to steady state, beside the MESFET amplifier and
# ngspice); bench/CMakeLists.txt includes this file. Building the target
# leaves build/kvfet3_pa.sh.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/kvfet3_pa.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/kvfet3_pa.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(kvfet3_pa ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/kvfet3_pa.py)
