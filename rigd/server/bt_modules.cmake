# The Bluetooth command (0x0042) over the Bluetooth test driver. Included
# from this folder's CMakeLists.txt.
add_library(rigd_bt_handlers STATIC ${CMAKE_CURRENT_LIST_DIR}/bt_handlers.cpp)
target_link_libraries(rigd_bt_handlers PUBLIC rigd_server rigd_drivers PRIVATE handset_warnings)

add_executable(rigd_bt_handler_tests ${CMAKE_CURRENT_LIST_DIR}/tests/bt_handlers_test.cpp)
target_link_libraries(rigd_bt_handler_tests PRIVATE rigd_bt_handlers rigd_sim handset_warnings
                      GTest::gtest_main)
gtest_discover_tests(rigd_bt_handler_tests TEST_PREFIX "rigd_bt_handlers.")

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_bt_handlers)
endif()

# Inside the real daemon, with the shell stand-in: host only.
set(_rigd_harness ${CMAKE_SOURCE_DIR}/rigd/tests/daemon_harness.cpp)
if(HANDSET_HOST_TESTS AND EXISTS ${_rigd_harness} AND COMMAND rigd_add_handler_library)
  add_executable(rigd_bt_daemon_tests ${CMAKE_CURRENT_LIST_DIR}/tests/bt_daemon_test.cpp ${_rigd_harness})
  target_include_directories(rigd_bt_daemon_tests PRIVATE ${CMAKE_SOURCE_DIR}/rigd/tests)
  target_link_libraries(rigd_bt_daemon_tests PRIVATE rigd_tool_client rigd_sim platform_devroot
                        handset_warnings GTest::gtest_main Threads::Threads)
  target_compile_definitions(rigd_bt_daemon_tests PRIVATE
    RIGD_BIN="$<TARGET_FILE:rigd>"
    RIGD_INIT_SOCKET_BIN="$<TARGET_FILE:rigd_init_socket>"
    RIGD_BBSIM_BIN="$<TARGET_FILE:rigd_bbsim>"
    RIGD_TEST_DAEMON_BIN="$<TARGET_FILE:rigd>")
  add_dependencies(rigd_bt_daemon_tests rigd rigd_init_socket)
  gtest_discover_tests(rigd_bt_daemon_tests TEST_PREFIX "rigd_bt_daemon." PROPERTIES TIMEOUT 60)
endif()
