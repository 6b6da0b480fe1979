# Helpers that turn the source and test folders into targets, so that adding a
# file to a folder never needs an edit of a shared build file.

# What each library links: the folders whose headers it includes
# (scripts/check_includes.py refuses an include of a folder missing from its
# row). No row names a folder above it: where a lower layer calls up, the
# upper one installs its entries at start-up, so the libraries form no cycle.
set(ZV_LINKS_qcl "")
set(ZV_LINKS_utils qcl)
set(ZV_LINKS_vudovo "")
set(ZV_LINKS_optimizer "")
set(ZV_LINKS_linpackd "")
set(ZV_LINKS_linpackz "")
set(ZV_LINKS_xsec linpackz utils)
set(ZV_LINKS_fourier utils)
set(ZV_LINKS_sparse fourier qcl utils)
set(ZV_LINKS_sym utils)
set(ZV_LINKS_preprocessor qcl utils)
set(ZV_LINKS_parser qcl sym utils)
set(ZV_LINKS_gendata qcl)
set(ZV_LINKS_datasetint gendata qcl)
set(ZV_LINKS_dio gendata qcl)
set(ZV_LINKS_output datasetint gendata parser preprocessor qcl sym utils)
set(ZV_LINKS_newoutput output utils)
set(ZV_LINKS_admin parser qcl sparse sym utils)
set(ZV_LINKS_tran admin output parser sparse sym utils xsec)
set(ZV_LINKS_ardent_objects qcl)
set(ZV_LINKS_sml_linear ardent_objects tran)
set(ZV_LINKS_vsgf ardent_objects dio gendata utils)
set(ZV_LINKS_devices admin ardent_objects dio fourier gendata linpackd linpackz output parser qcl sml_linear sparse sym tran utils vsgf xsec)
set(ZV_LINKS_analyses admin devices fourier gendata newoutput output parser qcl sparse sym tran utils vudovo optimizer)
set(ZV_LINKS_builtins admin analyses datasetint devices dio fourier gendata output parser qcl sym tran utils)
set(ZV_LINKS_ksl admin gendata qcl)
set(ZV_LINKS_gcls "")
set(ZV_LINKS_genfun datasetint dio gcls gendata ksl newoutput output parser qcl sym utils)
set(ZV_LINKS_orrx qcl)
set(ZV_LINKS_genserver ksl orrx qcl)
set(ZV_LINKS_run admin analyses builtins datasetint devices gendata genserver newoutput orrx output parser preprocessor qcl
    sparse sym utils vudovo)
set(ZV_LINKS_cosim admin analyses devices ksl output parser qcl run sparse sym tran utils)
set(ZV_LINKS_dss datasetint gendata genfun ksl orrx qcl)
set(ZV_LINKS_simksl admin analyses builtins cosim devices genfun genserver ksl newoutput orrx output parser preprocessor qcl run
    sym utils)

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
    target_link_libraries(zv_${child} PUBLIC ${ZV_NUMERIC_LIBRARIES} Threads::Threads m)
    list(APPEND libs zv_${child})
  endforeach()
  # Run control hands the netlist to the preprocessor once that library exists;
  # until then the text passes through unchanged.
  if(TARGET zv_preprocessor AND TARGET zv_run)
    target_compile_definitions(zv_run PRIVATE ZV_HAVE_PREPROCESSOR=1)
  endif()
  # Each library links what its row names, so that a program linked against
  # one library pulls in that library's dependencies only, in their order.
  foreach(lib ${libs})
    string(REGEX REPLACE "^zv_" "" folder ${lib})
    if(NOT DEFINED ZV_LINKS_${folder})
      message(FATAL_ERROR "src/${folder}: no row ZV_LINKS_${folder} in cmake/ZvLibraries.cmake")
    endif()
    foreach(dep ${ZV_LINKS_${folder}})
      target_link_libraries(${lib} PUBLIC zv_${dep})
    endforeach()
  endforeach()
  # zv_all (the program, the benchmarks and the fuzz targets) links every
  # library; the rows order them, each before the libraries it calls.
  add_library(zv_all INTERFACE)
  target_link_libraries(zv_all INTERFACE ${libs})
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
    # A family's tests may sit in a subfolder of their suite's folder.
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(NOT sources)
      continue()
    endif()
    add_executable(test_${child} ${sources})
    target_sources(test_${child} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/test_main.cpp)
    # A suite links the libraries whose headers its sources include, also
    # through the test headers they share with other suites (and so those
    # libraries' dependencies), nothing else.
    set(links "")
    file(GLOB headers ${dir}/*.h)
    set(queue ${sources} ${headers})
    set(seen "")
    while(queue)
      list(POP_FRONT queue source)
      if(source IN_LIST seen OR NOT EXISTS ${source})
        continue()
      endif()
      list(APPEND seen ${source})
      file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
      foreach(line ${includes})
        if(line MATCHES "include[ \t]+\"\\.\\./([a-z_]+/[a-z_0-9]+\\.h)\"")
          list(APPEND queue ${PROJECT_SOURCE_DIR}/tests/${CMAKE_MATCH_1})
        elseif(line MATCHES "include[ \t]+\"([a-z_]+)/")
          if(TARGET zv_${CMAKE_MATCH_1})
            list(APPEND links zv_${CMAKE_MATCH_1})
          endif()
        endif()
      endforeach()
    endwhile()
    list(REMOVE_DUPLICATES links)
    target_link_libraries(test_${child} PRIVATE ${links} GTest::gtest)
    target_compile_definitions(test_${child} PRIVATE
      ZV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      ZV_TEST_DATA_DIR="${dir}"
      ZV_PROGRAM_PATH="$<TARGET_FILE:zvkelvosim>"
      ZV_DSS_PROGRAM_PATH="$<TARGET_FILE:zvkelvodss>")
    add_dependencies(test_${child} zvkelvosim zvkelvodss)
    gtest_discover_tests(test_${child}
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
