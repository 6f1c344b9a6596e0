# The receiving step of an input thread fed arbitrary datagrams, writing into a real bus stream:
# the bus sources are compiled in, so that everything carries the sanitizers.
add_executable(datagram_fuzz
  ${PROJECT_SOURCE_DIR}/fuzz/datagram_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/relay/udatagram.cpp
  ${PROJECT_SOURCE_DIR}/core/dataformat.cpp
  ${PROJECT_SOURCE_DIR}/core/usortedq.cpp
  ${PROJECT_SOURCE_DIR}/core/ulflib.cpp
  ${PROJECT_SOURCE_DIR}/lumenflow/lumen_flow.cpp
  ${PROJECT_SOURCE_DIR}/lumenflow/busfile.cpp
  ${PROJECT_SOURCE_DIR}/lumenflow/ring.cpp)
tidelink_sanitize(datagram_fuzz ${TIDELINK_FUZZ_FLAGS})
target_link_libraries(datagram_fuzz PRIVATE tidelink_options ${CMAKE_DL_LIBS})
# The corpus directory starts with seeds that the fuzzer writes itself (records of a few sizes).
add_test(NAME datagram_fuzz COMMAND datagram_fuzz -runs=200000 -max_len=3000 -seed=1
  ${CMAKE_CURRENT_BINARY_DIR}/datagram-corpus)
set_tests_properties(datagram_fuzz PROPERTIES LABELS "sanitize" TIMEOUT 600)
