# CABAC macroblock reader tests (included from this folder's CMakeLists.txt).
add_executable(framekit_cabac_mb_tests dec_cabac_test.cpp)
target_link_libraries(framekit_cabac_mb_tests PRIVATE framekit_api GTest::gtest_main
  handset_warnings)
gtest_discover_tests(framekit_cabac_mb_tests TEST_PREFIX "framekit_cabac." DISCOVERY_TIMEOUT 60)
