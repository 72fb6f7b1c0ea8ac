# The power-off, restart and flash-mode commands (0x001e, 0x0022, 0x000d).
add_library(rigd_power_handlers STATIC ${CMAKE_CURRENT_LIST_DIR}/power_handlers.cpp)
target_link_libraries(rigd_power_handlers PUBLIC rigd_server rigd_drivers PRIVATE handset_warnings)

add_executable(rigd_power_tests ${CMAKE_CURRENT_LIST_DIR}/tests/power_handlers_test.cpp)
target_link_libraries(rigd_power_tests PRIVATE rigd_sim rigd_power_handlers rigd_pds_testing handset_warnings
                      GTest::gtest_main)
gtest_discover_tests(rigd_power_tests TEST_PREFIX "rigd_power.")

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_power_handlers)
endif()
