kjobs_test(memory_store_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/profile_conformance.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/memory_profile_test.cpp
  LAYERS outside stores
  LIBS kjobs_test_support)
