# The comparison of the bipolar kinds with ngspice (output characteristics and
# small-signal collector current on equivalent decks, and the DC operating
# points of a chain of current mirrors and of a chain of inverters timed
# beside it, with both programs' Newton iterations); bench/CMakeLists.txt
# includes this file. Building the target leaves build/bjt_compare.sh.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bjt_compare.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/bjt_compare.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(bjt_compare ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/bjt_compare.py)
