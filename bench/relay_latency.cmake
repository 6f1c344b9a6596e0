# Writers and readers of bus streams for the delivery through two whole relays between two
# simulated hosts: tests/e2e/relay-latency runs them by hand, as root.
add_executable(relay_latency ${CMAKE_CURRENT_LIST_DIR}/relay_latency.cpp)
target_link_libraries(relay_latency PRIVATE tidelink_options tidelink_core lumen_flow)
