# ADDBDFSAMPLEX for 66 signals beside plain writes of the same bytes. It opens the monitoring
# stream /tmp/Recording: run it under tests/e2e/private-tmp-run.
add_executable(bdf_bench ${CMAKE_CURRENT_LIST_DIR}/bdf_bench.cpp)
target_link_libraries(bdf_bench PRIVATE tidelink_options tidelink_recorder benchmark::benchmark)
target_compile_definitions(bdf_bench PRIVATE TIDELINK_BUS_LIBRARY="$<TARGET_FILE:lumen_flow>")
add_dependencies(bdf_bench lumen_flow)
