# The touch-screen command (0x0c19) over the touch driver. Included from
# this folder's CMakeLists.txt.
add_library(rigd_touch_handlers STATIC ${CMAKE_CURRENT_LIST_DIR}/touch_handlers.cpp)
target_link_libraries(rigd_touch_handlers PUBLIC rigd_server rigd_drivers PRIVATE handset_warnings)

add_executable(rigd_touch_handler_tests ${CMAKE_CURRENT_LIST_DIR}/tests/touch_handlers_test.cpp)
target_link_libraries(rigd_touch_handler_tests PRIVATE rigd_sim rigd_touch_handlers rigd_pds_testing handset_warnings
                      GTest::gtest_main Threads::Threads)
gtest_discover_tests(rigd_touch_handler_tests TEST_PREFIX "rigd_touch_handlers.")

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_touch_handlers)
endif()

# The command inside the real daemon: host only, where the harness exists.
set(_rigd_harness ${CMAKE_SOURCE_DIR}/rigd/tests/daemon_harness.cpp)
if(HANDSET_HOST_TESTS AND EXISTS ${_rigd_harness} AND COMMAND rigd_add_handler_library)
  add_executable(rigd_touch_daemon_tests ${CMAKE_CURRENT_LIST_DIR}/tests/touch_daemon_test.cpp
                 ${_rigd_harness})
  target_include_directories(rigd_touch_daemon_tests PRIVATE ${CMAKE_SOURCE_DIR}/rigd/tests)
  target_link_libraries(rigd_touch_daemon_tests PRIVATE rigd_tool_client handset_warnings
                        GTest::gtest_main Threads::Threads)
  target_compile_definitions(rigd_touch_daemon_tests PRIVATE
    RIGD_BIN="$<TARGET_FILE:rigd>"
    RIGD_INIT_SOCKET_BIN="$<TARGET_FILE:rigd_init_socket>"
    RIGD_BBSIM_BIN="$<TARGET_FILE:rigd_bbsim>"
    RIGD_TEST_DAEMON_BIN="$<TARGET_FILE:rigd>")
  add_dependencies(rigd_touch_daemon_tests rigd rigd_init_socket)
  gtest_discover_tests(rigd_touch_daemon_tests TEST_PREFIX "rigd_touch_daemon." PROPERTIES TIMEOUT 60)
endif()
