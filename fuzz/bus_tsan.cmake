# The bus under ThreadSanitizer: writers and readers on threads of one process. The library's
# sources are compiled into the test, so that all of it carries the sanitizer.
add_executable(bus_tsan_test
  ${PROJECT_SOURCE_DIR}/tests/lumenflow/bus_tsan_test.cpp
  ${PROJECT_SOURCE_DIR}/lumenflow/lumen_flow.cpp
  ${PROJECT_SOURCE_DIR}/lumenflow/ring.cpp
  ${PROJECT_SOURCE_DIR}/lumenflow/busfile.cpp)
tidelink_sanitize(bus_tsan_test ${TIDELINK_TSAN_FLAGS})
target_link_libraries(bus_tsan_test PRIVATE tidelink_options GTest::gtest_main)
add_test(NAME bus_tsan_test COMMAND bus_tsan_test)
set_tests_properties(bus_tsan_test PROPERTIES LABELS sanitize TIMEOUT 300
  ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
