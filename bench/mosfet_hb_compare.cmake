# The MOSFET's harmonic-balance benchmark: a bank of CMOS inverters under one
# tone, timed beside ngspice's transient of the same bank (ngspice has no
# harmonic balance), with callgrind instruction counts on request (another
# build's program may be added with a second --program);
# bench/CMakeLists.txt includes this file. Building the target leaves
# build/mosfet_hb_compare.sh.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/mosfet_hb_compare.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/mosfet_hb_compare.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(mosfet_hb_compare ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/mosfet_hb_compare.py)
