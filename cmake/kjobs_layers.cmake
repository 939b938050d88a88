# kjobs_layer(<name> SOURCES <file>...)
#   Declares the OBJECT library kjobs_<name> of one subsystem folder. Its
#   objects go into libkjobs.so and, unchanged, into the test programs, which
#   can therefore reach the hidden internal functions.
function(kjobs_layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_library(kjobs_${name} OBJECT ${ARG_SOURCES})
  target_include_directories(kjobs_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(kjobs_${name} PRIVATE KJOBS_BUILDING_LIBRARY)
  target_link_libraries(kjobs_${name} PRIVATE kjobs_warnings)
  # Nothing is meant to interpose the library's own functions, so calls
  # between them may be inlined or made directly instead of through the PLT.
  target_compile_options(kjobs_${name} PRIVATE -fno-semantic-interposition)
  # Headers of the external libraries (OpenSSL, SQLite) for the objects.
  target_link_libraries(kjobs_${name} PUBLIC ${KJOBS_EXTERNAL_LIBS})
endfunction()

# kjobs_test(<name> SOURCES <file>... LAYERS <layer>... [LIBS <lib>...])
#   A GoogleTest program built from its sources and the objects of the named
#   layers; each test case is registered with ctest.
function(kjobs_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LAYERS;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  foreach(layer IN LISTS ARG_LAYERS)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:kjobs_${layer}>)
  endforeach()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE kjobs_warnings ${ARG_LIBS}
    GTest::gtest GTest::gmock GTest::gtest_main ${KJOBS_EXTERNAL_LIBS})
  add_dependencies(${name} kjobs_catalog)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KJOBS_TEST_TMPDIR=${CMAKE_BINARY_DIR}/test-tmp")
endfunction()
