# Device command handlers over their drivers: LEDs (0x003e), battery
# (0x0085) and dock (0x0c38), I2C (0x0063), GPIO (0x0c25) and PWRIC
# (0x0021), removable storage (0x0c1b). Included from this folder's CMakeLists.txt.
add_library(rigd_devices_handlers STATIC
  ${CMAKE_CURRENT_LIST_DIR}/leds_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/batt_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hwaccess_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/msd_handlers.cpp)
target_link_libraries(rigd_devices_handlers PUBLIC rigd_server rigd_drivers PRIVATE handset_warnings)

add_executable(rigd_devices_handler_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/leds_handlers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/batt_handlers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/hwaccess_handlers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/msd_handlers_test.cpp)
target_link_libraries(rigd_devices_handler_tests PRIVATE rigd_sim rigd_devices_handlers rigd_pds_testing
                      handset_warnings GTest::gtest_main Threads::Threads)
gtest_discover_tests(rigd_devices_handler_tests TEST_PREFIX "rigd_devices_handlers.")

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_devices_handlers)
endif()

# The handlers inside the real daemon: host only, where the harness exists.
set(_rigd_harness ${CMAKE_SOURCE_DIR}/rigd/tests/daemon_harness.cpp)
if(HANDSET_HOST_TESTS AND EXISTS ${_rigd_harness} AND COMMAND rigd_add_handler_library)
  add_executable(rigd_devices_daemon_tests ${CMAKE_CURRENT_LIST_DIR}/tests/devices_daemon_test.cpp
                 ${_rigd_harness})
  target_include_directories(rigd_devices_daemon_tests PRIVATE ${CMAKE_SOURCE_DIR}/rigd/tests)
  target_link_libraries(rigd_devices_daemon_tests PRIVATE rigd_tool_client platform_devroot
                        handset_warnings GTest::gtest_main Threads::Threads)
  target_compile_definitions(rigd_devices_daemon_tests PRIVATE
    RIGD_BIN="$<TARGET_FILE:rigd>"
    RIGD_INIT_SOCKET_BIN="$<TARGET_FILE:rigd_init_socket>"
    RIGD_BBSIM_BIN="$<TARGET_FILE:rigd_bbsim>"
    RIGD_TEST_DAEMON_BIN="$<TARGET_FILE:rigd>")
  add_dependencies(rigd_devices_daemon_tests rigd rigd_init_socket)
  gtest_discover_tests(rigd_devices_daemon_tests TEST_PREFIX "rigd_devices_daemon." PROPERTIES TIMEOUT 60)
endif()
