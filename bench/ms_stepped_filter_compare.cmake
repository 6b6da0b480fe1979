# The stepped-impedance microstrip filter benchmark of the linear microstrip
# models against scikit-rf and a numpy cascade; bench/CMakeLists.txt includes
# this file.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/ms_stepped_filter_compare.sh
     CONTENT "#!/bin/sh\nexec /usr/bin/python3 '${CMAKE_CURRENT_LIST_DIR}/ms_stepped_filter_compare.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(ms_stepped_filter_compare ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/ms_stepped_filter_compare.py)
