# SUSPEND, ADB control, the power-up check, the AT link test and the
# two-operand computation.
add_library(rigd_system_handlers STATIC ${CMAKE_CURRENT_LIST_DIR}/system_handlers.cpp)
target_link_libraries(rigd_system_handlers PUBLIC rigd_server rigd_drivers platform_properties
                      PRIVATE handset_warnings)

add_executable(rigd_system_tests ${CMAKE_CURRENT_LIST_DIR}/tests/system_handlers_test.cpp)
target_link_libraries(rigd_system_tests PRIVATE rigd_system_handlers rigd_pds_testing handset_warnings util
                      GTest::gtest_main)
gtest_discover_tests(rigd_system_tests TEST_PREFIX "rigd_system.")

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_system_handlers)
endif()

# Inside the real daemon: host only, and only where the test harness exists.
set(_rigd_harness ${CMAKE_SOURCE_DIR}/rigd/tests/daemon_harness.cpp)
if(HANDSET_HOST_TESTS AND EXISTS ${_rigd_harness} AND COMMAND rigd_add_handler_library)
  add_executable(rigd_system_daemon_tests ${CMAKE_CURRENT_LIST_DIR}/tests/system_daemon_test.cpp
                 ${_rigd_harness})
  target_include_directories(rigd_system_daemon_tests PRIVATE ${CMAKE_SOURCE_DIR}/rigd/tests)
  target_link_libraries(rigd_system_daemon_tests PRIVATE rigd_tool_client handset_warnings
                        GTest::gtest_main Threads::Threads)
  target_compile_definitions(rigd_system_daemon_tests PRIVATE
    RIGD_BIN="$<TARGET_FILE:rigd>"
    RIGD_INIT_SOCKET_BIN="$<TARGET_FILE:rigd_init_socket>"
    RIGD_BBSIM_BIN="$<TARGET_FILE:rigd_bbsim>"
    RIGD_TEST_DAEMON_BIN="$<TARGET_FILE:rigd>")
  add_dependencies(rigd_system_daemon_tests rigd rigd_init_socket)
  gtest_discover_tests(rigd_system_daemon_tests TEST_PREFIX "rigd_system_daemon." PROPERTIES TIMEOUT 60)
endif()
