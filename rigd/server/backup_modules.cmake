# The ID backup command (0x008c) over the element backup driver.
add_library(rigd_backup_handlers STATIC ${CMAKE_CURRENT_LIST_DIR}/backup_handlers.cpp)
target_link_libraries(rigd_backup_handlers PUBLIC rigd_server rigd_drivers rigd_drv_version
                      PRIVATE handset_warnings)

add_executable(rigd_backup_tests ${CMAKE_CURRENT_LIST_DIR}/tests/backup_handlers_test.cpp)
target_link_libraries(rigd_backup_tests PRIVATE rigd_backup_handlers rigd_sim
                      platform_properties handset_warnings GTest::gtest_main)
gtest_discover_tests(rigd_backup_tests TEST_PREFIX "rigd_backup.")

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_backup_handlers)
endif()

set(_rigd_harness ${CMAKE_SOURCE_DIR}/rigd/tests/daemon_harness.cpp)
if(HANDSET_HOST_TESTS AND EXISTS ${_rigd_harness} AND COMMAND rigd_add_handler_library)
  add_executable(rigd_backup_daemon_tests ${CMAKE_CURRENT_LIST_DIR}/tests/backup_daemon_test.cpp
                 ${_rigd_harness})
  target_include_directories(rigd_backup_daemon_tests PRIVATE ${CMAKE_SOURCE_DIR}/rigd/tests)
  target_link_libraries(rigd_backup_daemon_tests PRIVATE rigd_tool_client rigd_sim
                        rigd_server handset_warnings GTest::gtest_main Threads::Threads)
  target_compile_definitions(rigd_backup_daemon_tests PRIVATE
    RIGD_BIN="$<TARGET_FILE:rigd>"
    RIGD_INIT_SOCKET_BIN="$<TARGET_FILE:rigd_init_socket>"
    RIGD_BBSIM_BIN="$<TARGET_FILE:rigd_bbsim>"
    RIGD_TEST_DAEMON_BIN="$<TARGET_FILE:rigd>")
  add_dependencies(rigd_backup_daemon_tests rigd rigd_init_socket)
  gtest_discover_tests(rigd_backup_daemon_tests TEST_PREFIX "rigd_backup_daemon." PROPERTIES TIMEOUT 60)
endif()
