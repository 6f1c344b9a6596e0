add_executable(sync_bench ${CMAKE_CURRENT_LIST_DIR}/sync_bench.cpp)
target_link_libraries(sync_bench PRIVATE tidelink_options tidelink_core benchmark::benchmark)
target_compile_definitions(sync_bench PRIVATE TIDELINK_BUS_LIBRARY="$<TARGET_FILE:lumen_flow>")
add_dependencies(sync_bench lumen_flow)
