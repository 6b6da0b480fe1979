# The compiled-element benchmark: a ladder of CUBIC_BENCH elements run by
# the program with that element linked in, beside ngspice's behavioural
# current sources; bench/CMakeLists.txt includes this file. ngspice is found
# at run time.
add_executable(compiled_cubic_bench ${CMAKE_CURRENT_LIST_DIR}/compiled_cubic_bench.cpp)
target_link_libraries(compiled_cubic_bench PRIVATE zv_all)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/compiled_cubic_compare.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/compiled_cubic_compare.py' --program '$<TARGET_FILE:compiled_cubic_bench>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(compiled_cubic_compare ALL DEPENDS compiled_cubic_bench
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/compiled_cubic_compare.py)
