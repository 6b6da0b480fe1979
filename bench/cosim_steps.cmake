# Co-simulation steps against the plain transient with a PWL source of the
# same points (and ngspice's PWL source); bench/CMakeLists.txt includes this
# file. Run: build/cosim_steps_bench build/zvkelvosim [points]
add_executable(cosim_steps_bench ${CMAKE_CURRENT_LIST_DIR}/cosim_steps_bench.cpp)
target_link_libraries(cosim_steps_bench PRIVATE zv_all)
