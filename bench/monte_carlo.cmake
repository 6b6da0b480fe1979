# The Monte Carlo controller's per-trial overhead against a plain sweep;
# bench/CMakeLists.txt includes this file.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/monte_carlo.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/monte_carlo.py' --program '$<TARGET_FILE:zvkelvosim>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(monte_carlo ALL DEPENDS zvkelvosim SOURCES ${CMAKE_CURRENT_LIST_DIR}/monte_carlo.py)
