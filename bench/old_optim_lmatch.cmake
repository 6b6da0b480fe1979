# The older optimiser on the L-match and a 5-element LC ladder beside scipy's
# L-BFGS-B on the closed form of the same cost; bench/CMakeLists.txt includes this file.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/old_optim_lmatch.sh
     CONTENT "#!/bin/sh\nexec /usr/bin/python3 '${CMAKE_CURRENT_LIST_DIR}/old_optim_lmatch.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(old_optim_lmatch ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/old_optim_lmatch.py)
