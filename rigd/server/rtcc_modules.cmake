# The real-time clock command (0x0029) over the clock driver.
add_library(rigd_rtcc_handlers STATIC ${CMAKE_CURRENT_LIST_DIR}/rtcc_handlers.cpp)
target_link_libraries(rigd_rtcc_handlers PUBLIC rigd_server rigd_drivers PRIVATE handset_warnings)

add_executable(rigd_rtcc_tests ${CMAKE_CURRENT_LIST_DIR}/tests/rtcc_handlers_test.cpp)
target_link_libraries(rigd_rtcc_tests PRIVATE rigd_sim rigd_rtcc_handlers rigd_pds_testing handset_warnings
                      GTest::gtest_main)
gtest_discover_tests(rigd_rtcc_tests TEST_PREFIX "rigd_rtcc.")

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_rtcc_handlers)
endif()
