# The edge-coupled stripline band-pass filter of the older library (SCLIN)
# against a numpy cascade of Cohn's closed forms, and a PCLIN4 bundle swept
# over its length; bench/CMakeLists.txt includes this file.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/corva_sclin_filter_compare.sh
     CONTENT "#!/bin/sh\nexec /usr/bin/python3 '${CMAKE_CURRENT_LIST_DIR}/corva_sclin_filter_compare.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(corva_sclin_filter_compare ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/corva_sclin_filter_compare.py)
