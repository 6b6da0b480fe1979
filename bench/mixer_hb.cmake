# The system mixer's harmonic-balance benchmark: 50 mixers with TOI
# compression, an RF and an LO tone each, timed against the floor of their
# loads (bench_mixer_hb_floor, FFTW at the run's size). Building the target
# leaves build/mixer_hb.sh.
add_executable(bench_mixer_hb_floor ${CMAKE_CURRENT_LIST_DIR}/mixer_hb_floor.cpp)
target_link_libraries(bench_mixer_hb_floor PRIVATE PkgConfig::FFTW3 m)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/mixer_hb.sh
     CONTENT "#!/bin/sh\nexec python3 '${CMAKE_CURRENT_LIST_DIR}/mixer_hb.py' --program '$<TARGET_FILE:zvkelvosim>' --floor '$<TARGET_FILE:bench_mixer_hb_floor>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(mixer_hb ALL DEPENDS zvkelvosim bench_mixer_hb_floor SOURCES ${CMAKE_CURRENT_LIST_DIR}/mixer_hb.py)
