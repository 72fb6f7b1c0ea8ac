# The master-clear command (0x0012) over the master-clear driver.
add_library(rigd_invm_handlers STATIC ${CMAKE_CURRENT_LIST_DIR}/invm_handlers.cpp)
target_link_libraries(rigd_invm_handlers PUBLIC rigd_server rigd_drivers PRIVATE handset_warnings)

add_executable(rigd_invm_tests ${CMAKE_CURRENT_LIST_DIR}/tests/invm_handlers_test.cpp)
target_link_libraries(rigd_invm_tests PRIVATE rigd_sim rigd_invm_handlers rigd_pds_testing handset_warnings util
                      GTest::gtest_main)
gtest_discover_tests(rigd_invm_tests TEST_PREFIX "rigd_invm.")

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_invm_handlers)
endif()
