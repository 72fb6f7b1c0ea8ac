# The GPS command (0x0c17) over the GPS service's test interface.
add_library(rigd_gps_handlers STATIC ${CMAKE_CURRENT_LIST_DIR}/gps_handlers.cpp)
target_link_libraries(rigd_gps_handlers PUBLIC rigd_server rigd_drivers PRIVATE handset_warnings)

add_executable(rigd_gps_tests ${CMAKE_CURRENT_LIST_DIR}/tests/gps_handlers_test.cpp)
target_link_libraries(rigd_gps_tests PRIVATE rigd_gps_handlers rigd_sim handset_warnings
                      GTest::gtest_main)
gtest_discover_tests(rigd_gps_tests TEST_PREFIX "rigd_gps.")

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_gps_handlers)
endif()

# Inside the real daemon: host only, and only where the test harness exists.
set(_rigd_harness ${CMAKE_SOURCE_DIR}/rigd/tests/daemon_harness.cpp)
if(HANDSET_HOST_TESTS AND EXISTS ${_rigd_harness} AND COMMAND rigd_add_handler_library)
  add_executable(rigd_gps_daemon_tests ${CMAKE_CURRENT_LIST_DIR}/tests/gps_daemon_test.cpp
                 ${_rigd_harness})
  target_include_directories(rigd_gps_daemon_tests PRIVATE ${CMAKE_SOURCE_DIR}/rigd/tests)
  target_link_libraries(rigd_gps_daemon_tests PRIVATE rigd_tool_client rigd_sim
                        handset_warnings GTest::gtest_main Threads::Threads)
  target_compile_definitions(rigd_gps_daemon_tests PRIVATE
    RIGD_BIN="$<TARGET_FILE:rigd>"
    RIGD_INIT_SOCKET_BIN="$<TARGET_FILE:rigd_init_socket>"
    RIGD_BBSIM_BIN="$<TARGET_FILE:rigd_bbsim>"
    RIGD_TEST_DAEMON_BIN="$<TARGET_FILE:rigd>")
  add_dependencies(rigd_gps_daemon_tests rigd rigd_init_socket)
  gtest_discover_tests(rigd_gps_daemon_tests TEST_PREFIX "rigd_gps_daemon." PROPERTIES TIMEOUT 60)
endif()
