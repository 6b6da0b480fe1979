# Where the CMOS chain transient's instructions go (points, Newton iterations,
# instructions per point and its parts, under callgrind), for one build or
# several against the first; bench/CMakeLists.txt includes this file.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/tran_attribution.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/tran_attribution.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(tran_attribution ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/tran_attribution.py)
