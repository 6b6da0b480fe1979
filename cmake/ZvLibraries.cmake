# Helpers that turn the source and test folders into targets, so that adding a
# file to a folder never needs an edit of a shared build file.

function(zv_add_source_libraries)
  file(GLOB children RELATIVE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/*)
  list(SORT children)
  set(libs "")
  foreach(child ${children})
    set(dir ${PROJECT_SOURCE_DIR}/src/${child})
    if(NOT IS_DIRECTORY ${dir} OR child STREQUAL "program")
      continue()
    endif()
    if(EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir} ${PROJECT_BINARY_DIR}/src/${child})
    else()
      file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
      if(NOT sources)
        continue()
      endif()
      add_library(zv_${child} STATIC ${sources})
    endif()
    target_include_directories(zv_${child} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
    target_link_libraries(zv_${child} PUBLIC PkgConfig::FFTW3 ${LAPACK_LIBRARIES} ${BLAS_LIBRARIES} Threads::Threads m)
    list(APPEND libs zv_${child})
  endforeach()
  # Run control hands the netlist to the preprocessor once that library exists;
  # until then the text passes through unchanged.
  if(TARGET zv_preprocessor AND TARGET zv_run)
    target_compile_definitions(zv_run PRIVATE ZV_HAVE_PREPROCESSOR=1)
  endif()
  # The subsystems call each other in both directions through their public
  # headers, so the static libraries are linked as one group.
  string(REPLACE ";" "," libs_csv "${libs}")
  add_library(zv_all INTERFACE)
  target_link_libraries(zv_all INTERFACE "$<LINK_GROUP:RESCAN,${libs_csv}>")
  target_include_directories(zv_all INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  set(ZV_LIBRARIES ${libs} PARENT_SCOPE)
endfunction()

# Each folder under tests/ becomes one GoogleTest program test_<folder>.
function(zv_add_test_suites)
  file(GLOB children RELATIVE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/*)
  list(SORT children)
  foreach(child ${children})
    set(dir ${PROJECT_SOURCE_DIR}/tests/${child})
    if(NOT IS_DIRECTORY ${dir})
      continue()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(NOT sources)
      continue()
    endif()
    add_executable(test_${child} ${sources})
    target_sources(test_${child} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/test_main.cpp)
    target_link_libraries(test_${child} PRIVATE zv_all GTest::gtest)
    target_compile_definitions(test_${child} PRIVATE
      ZV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      ZV_TEST_DATA_DIR="${dir}"
      ZV_PROGRAM_PATH="$<TARGET_FILE:zvkelvosim>")
    add_dependencies(test_${child} zvkelvosim)
    gtest_discover_tests(test_${child}
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
