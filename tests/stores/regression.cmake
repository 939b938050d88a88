kjobs_test(store_regression_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/store_regression_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/sqlite_test_support.cpp
  LAYERS outside stores
  LIBS kjobs_test_support)
