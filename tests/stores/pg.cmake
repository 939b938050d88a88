kjobs_test(pg_store_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/profile_conformance.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/pg_connection_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/pg_profile_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/pg_session_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/pg_schedule_notice_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/pg_test_server.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/pg_fault_proxy.cpp
  LAYERS outside vocabulary options session schedule stores pg
  LIBS kjobs_test_support PostgreSQL::PostgreSQL)
