add_executable(jv10_common_tests
  ${CMAKE_CURRENT_LIST_DIR}/common_tables_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common_bitreader_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common_kernels_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common_mvpred_test.cpp)
target_link_libraries(jv10_common_tests PRIVATE jv10_common handset_warnings GTest::gtest_main)
gtest_discover_tests(jv10_common_tests TEST_PREFIX "jv10_common." DISCOVERY_TIMEOUT 60)

add_executable(jv10_decoder_tests
  ${CMAKE_CURRENT_LIST_DIR}/decoder_stream_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decoder_api_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decoder_context_test.cpp)
target_link_libraries(jv10_decoder_tests PRIVATE jv10_decoder jv10_common handset_warnings GTest::gtest_main)
gtest_discover_tests(jv10_decoder_tests TEST_PREFIX "jv10_decoder." DISCOVERY_TIMEOUT 60)

# The fuzzer needs clang's sanitizer runtime; g++ builds everything else.
find_program(HANDSET_CLANGXX clang++)
if(HANDSET_CLANGXX AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME jv10_decoder.fuzz
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/decoder_fuzz.sh ${PROJECT_SOURCE_DIR}
            ${CMAKE_CURRENT_BINARY_DIR}/jv10_fuzz 20)
  set_tests_properties(jv10_decoder.fuzz PROPERTIES TIMEOUT 240)
endif()
