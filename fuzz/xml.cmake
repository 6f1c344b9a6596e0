# Header texts as peers and other programs may send them: parse, compact into a header area, parse
# again. The module (and the write-all it writes inspection files with) is compiled in, so that it
# carries the sanitizers.
add_executable(xml_fuzz
  ${PROJECT_SOURCE_DIR}/fuzz/xml_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/core/uxmlutils.cpp
  ${PROJECT_SOURCE_DIR}/platform/files.cpp)
tidelink_sanitize(xml_fuzz ${TIDELINK_FUZZ_FLAGS})
target_link_libraries(xml_fuzz PRIVATE tidelink_options pugixml::pugixml)
# New inputs go to the corpus in the build tree; the committed seeds are only read.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/xml-corpus)
add_test(NAME xml_fuzz COMMAND xml_fuzz -runs=100000 -max_len=8192 -seed=1
  ${CMAKE_CURRENT_BINARY_DIR}/xml-corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/xml)
set_tests_properties(xml_fuzz PROPERTIES LABELS "sanitize" TIMEOUT 600)
