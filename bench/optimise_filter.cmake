# The optimisation package tuning a 5-pole LC low-pass beside scipy's BFGS and L-BFGS-B
# on the closed form of the same error function; bench/CMakeLists.txt includes this file.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/optimise_filter.sh
     CONTENT "#!/bin/sh\nexec /usr/bin/python3 '${CMAKE_CURRENT_LIST_DIR}/optimise_filter.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(optimise_filter ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/optimise_filter.py)
