# The PIN diode's two-pass DC benchmark (a network of 1000 PinDiode
# instances against the same network of Diode instances); bench/CMakeLists.txt
# includes this file. Building the target leaves build/pindiode_network.sh.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/pindiode_network.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/pindiode_network.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(pindiode_network ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/pindiode_network.py)
