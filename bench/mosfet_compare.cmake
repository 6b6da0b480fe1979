# The comparison of the MOSFET levels with ngspice (equivalent cards, and a
# chain of CMOS inverters timed beside it); bench/CMakeLists.txt includes this
# file. Building the target leaves build/mosfet_compare.sh.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/mosfet_compare.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/mosfet_compare.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(mosfet_compare ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/mosfet_compare.py)
