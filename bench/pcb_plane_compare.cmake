# The plane-bounce models (PowerBounce, PowerGroundPlane) against ngspice on
# the plane's links as ideal lines; bench/CMakeLists.txt includes this file.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/pcb_plane_compare.sh
     CONTENT "#!/bin/sh\nexec /usr/bin/python3 '${CMAKE_CURRENT_LIST_DIR}/pcb_plane_compare.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(pcb_plane_compare ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/pcb_plane_compare.py)
