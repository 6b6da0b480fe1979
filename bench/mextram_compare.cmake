# The Mextram benchmark: a generated chain of common-emitter stages with
# MextramBJT transistors (DC operating point, then a transient of a pulse
# through the chain), timed beside ngspice on the same chain with its VBIC
# transistors (ngspice has no Mextram); bench/CMakeLists.txt includes this
# file. Building the target leaves build/mextram_compare.sh.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/mextram_compare.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/mextram_compare.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(mextram_compare ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/mextram_compare.py)
