# JV10 encoder tests.
add_executable(jv10_encoder_tests
  ${CMAKE_CURRENT_LIST_DIR}/encoder_api_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoder_structure_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoder_rc_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoder_units_test.cpp)
target_link_libraries(jv10_encoder_tests PRIVATE jv10_encoder handset_warnings GTest::gtest_main)
gtest_discover_tests(jv10_encoder_tests TEST_PREFIX "jv10_encoder." DISCOVERY_TIMEOUT 60)

# Against the decoder: reconstruction equality, quality, skips, fields and
# damaged output.
if(TARGET jv10_decoder)
  add_executable(jv10_encoder_decode_tests ${CMAKE_CURRENT_LIST_DIR}/encoder_decode_test.cpp)
  target_link_libraries(jv10_encoder_decode_tests PRIVATE jv10_encoder jv10_decoder handset_warnings
                        GTest::gtest_main)
  gtest_discover_tests(jv10_encoder_decode_tests TEST_PREFIX "jv10_encoder." DISCOVERY_TIMEOUT 60)
endif()
