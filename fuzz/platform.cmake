# The thread class and the hand-off under ThreadSanitizer: the hand-off and thread tests compiled
# with the sanitizer together with the platform sources they exercise (Qt itself is not
# instrumented; every structure the hand-off shares is guarded by locks of our own).
find_package(Qt6 REQUIRED COMPONENTS Widgets)

add_executable(platform_threads_tsan
  ${PROJECT_SOURCE_DIR}/platform/thread.cpp
  ${PROJECT_SOURCE_DIR}/platform/dialogs.cpp
  ${PROJECT_SOURCE_DIR}/platform/qtext.cpp
  ${PROJECT_SOURCE_DIR}/tests/platform/handoff_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/platform/thread_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/qt_test_main.cpp)
tidelink_sanitize(platform_threads_tsan ${TIDELINK_TSAN_FLAGS})
target_link_libraries(platform_threads_tsan PRIVATE tidelink_options Qt6::Widgets GTest::gtest)
# Repeated, so that the interleavings vary.
add_test(NAME platform_threads_tsan COMMAND platform_threads_tsan --gtest_repeat=5)
set_tests_properties(platform_threads_tsan PROPERTIES TIMEOUT 300
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1")
