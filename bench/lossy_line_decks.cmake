# The lossy-line transients of tests/netlists beside ngspice decks of their own;
# bench/CMakeLists.txt includes this file.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/lossy_line_decks.sh
     CONTENT "#!/bin/sh\nexec /usr/bin/python3 '${CMAKE_CURRENT_LIST_DIR}/lossy_line_decks.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(lossy_line_decks ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/lossy_line_decks.py)
