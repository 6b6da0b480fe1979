# The diode detector in envelope analysis beside ngspice's carrier-resolved
# transient; bench/CMakeLists.txt includes this file. Building the target
# leaves build/envelope_detector_compare.sh.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/envelope_detector_compare.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/envelope_detector_compare.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(envelope_detector_compare ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/envelope_detector_compare.py)
