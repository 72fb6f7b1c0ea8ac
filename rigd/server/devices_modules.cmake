# Device command handlers over their drivers: LEDs (0x003e). Included from
# this folder's CMakeLists.txt.
add_library(rigd_devices_handlers STATIC ${CMAKE_CURRENT_LIST_DIR}/leds_handlers.cpp)
target_link_libraries(rigd_devices_handlers PUBLIC rigd_server rigd_drivers PRIVATE handset_warnings)

add_executable(rigd_devices_handler_tests ${CMAKE_CURRENT_LIST_DIR}/tests/leds_handlers_test.cpp)
target_include_directories(rigd_devices_handler_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/rigd/drivers/pwric/tests)
target_link_libraries(rigd_devices_handler_tests PRIVATE rigd_devices_handlers rigd_pds_testing
                      handset_warnings GTest::gtest_main Threads::Threads)
gtest_discover_tests(rigd_devices_handler_tests TEST_PREFIX "rigd_devices_handlers.")

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_devices_handlers)
endif()
