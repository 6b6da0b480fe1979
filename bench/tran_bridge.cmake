# The device-bypass benchmark beside ngspice; bench/CMakeLists.txt includes
# this file. ngspice is found at run time and is never a dependency of the
# program.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/tran_bridge.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/tran_bridge.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(tran_bridge ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/tran_bridge.py)
