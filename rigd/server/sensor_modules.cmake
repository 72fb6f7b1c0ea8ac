# The sensor commands: parameter read (0x0001), accelerometer (0x0e03),
# barometer (0x0098), gyroscope (0x0099), magnetometer (0x0083). Included
# from this folder's CMakeLists.txt.
add_library(rigd_sensor_handlers STATIC ${CMAKE_CURRENT_LIST_DIR}/sensor_handlers.cpp)
target_link_libraries(rigd_sensor_handlers PUBLIC rigd_server rigd_sensors_driver PRIVATE handset_warnings)

add_executable(rigd_sensor_handler_tests ${CMAKE_CURRENT_LIST_DIR}/tests/sensor_handlers_test.cpp)
target_include_directories(rigd_sensor_handler_tests PRIVATE ${CMAKE_SOURCE_DIR}/rigd/drivers/sensors/tests)
target_link_libraries(rigd_sensor_handler_tests PRIVATE rigd_sim rigd_sensor_handlers rigd_pds_testing handset_warnings
                      GTest::gtest_main Threads::Threads)
gtest_discover_tests(rigd_sensor_handler_tests TEST_PREFIX "rigd_sensor_handlers.")

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_sensor_handlers)
endif()

# The commands inside the real daemon: host only, where the harness exists.
set(_rigd_harness ${CMAKE_SOURCE_DIR}/rigd/tests/daemon_harness.cpp)
if(HANDSET_HOST_TESTS AND EXISTS ${_rigd_harness} AND COMMAND rigd_add_handler_library)
  add_executable(rigd_sensor_daemon_tests ${CMAKE_CURRENT_LIST_DIR}/tests/sensor_daemon_test.cpp ${_rigd_harness})
  target_include_directories(rigd_sensor_daemon_tests PRIVATE ${CMAKE_SOURCE_DIR}/rigd/tests
                             ${CMAKE_SOURCE_DIR}/platform)
  target_link_libraries(rigd_sensor_daemon_tests PRIVATE rigd_tool_client handset_warnings GTest::gtest_main
                        Threads::Threads)
  target_compile_definitions(rigd_sensor_daemon_tests PRIVATE
    RIGD_BIN="$<TARGET_FILE:rigd>"
    RIGD_INIT_SOCKET_BIN="$<TARGET_FILE:rigd_init_socket>"
    RIGD_BBSIM_BIN="$<TARGET_FILE:rigd_bbsim>"
    RIGD_TEST_DAEMON_BIN="$<TARGET_FILE:rigd>")
  add_dependencies(rigd_sensor_daemon_tests rigd rigd_init_socket)
  gtest_discover_tests(rigd_sensor_daemon_tests TEST_PREFIX "rigd_sensor_daemon." PROPERTIES TIMEOUT 60)
endif()
