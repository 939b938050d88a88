kjobs_test(sqlite_store_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/profile_conformance.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/sqlite_profile_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/sqlite_process_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/sqlite_test_support.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/reference_model_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/sqlite_section_locks_test.cpp
  LAYERS outside vocabulary options session stores
  LIBS kjobs_test_support)
