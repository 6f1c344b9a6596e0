# The record transport between two simulated hosts: tests/e2e/transport-bench runs it, as root.
add_executable(transport_bench ${CMAKE_CURRENT_LIST_DIR}/transport_bench.cpp)
target_link_libraries(transport_bench PRIVATE tidelink_relay)
target_compile_definitions(transport_bench PRIVATE TIDELINK_BUS_LIBRARY="$<TARGET_FILE:lumen_flow>")
add_dependencies(transport_bench lumen_flow)
