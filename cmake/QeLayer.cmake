# qe_layer(NAME [DEPS ...]): one static library per folder, named qe_<folder>,
# from the folder's sources; a folder without sources yet is an interface target
# so that layers above can already link it.
function(qe_layer name)
  cmake_parse_arguments(QE "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp"
       "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  foreach(excluded IN LISTS QE_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${excluded}")
  endforeach()
  if(sources)
    add_library(qe_${name} STATIC ${sources})
    target_include_directories(qe_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(qe_${name} PUBLIC ${QE_DEPS})
  else()
    add_library(qe_${name} INTERFACE)
    target_include_directories(qe_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(qe_${name} INTERFACE ${QE_DEPS})
  endif()
endfunction()

# qe_test(NAME SOURCES... LIBS ...): a GoogleTest executable registered with CTest.
function(qe_test name)
  cmake_parse_arguments(QE "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${QE_SOURCES})
  target_link_libraries(${name} PRIVATE ${QE_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QE_CORPORA_DIR="${QE_CORPORA_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QE_CORPORA_DIR=${QE_CORPORA_DIR}")
endfunction()
