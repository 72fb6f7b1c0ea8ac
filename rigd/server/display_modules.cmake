# The display command (0x0037) and the video output commands, HDMI (0x0081)
# and TV out (0x0071). Included from this folder's CMakeLists.txt.
add_library(rigd_display_handlers STATIC
  ${CMAKE_CURRENT_LIST_DIR}/display_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hdmi_handlers.cpp)
target_link_libraries(rigd_display_handlers PUBLIC rigd_server rigd_drivers PRIVATE handset_warnings)

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_display_handlers)
endif()

add_executable(rigd_display_handler_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/display_handlers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/hdmi_handlers_test.cpp)
target_include_directories(rigd_display_handler_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/rigd/drivers/display/tests)
target_link_libraries(rigd_display_handler_tests PRIVATE rigd_sim rigd_display_handlers rigd_pds_testing
                      handset_warnings GTest::gtest_main Threads::Threads)
gtest_discover_tests(rigd_display_handler_tests TEST_PREFIX "rigd_display_handlers.")

# Inside a daemon: host only, where the harness exists. The second program
# is the daemon with simulated display hardware registered in its own
# device seam.
set(_rigd_harness ${CMAKE_SOURCE_DIR}/rigd/tests/daemon_harness.cpp)
if(HANDSET_HOST_TESTS AND EXISTS ${_rigd_harness} AND COMMAND rigd_add_handler_library)
  add_executable(rigd_display_sim_daemon ${CMAKE_CURRENT_LIST_DIR}/tests/display_sim_daemon.cpp)
  target_link_libraries(rigd_display_sim_daemon PRIVATE rigd_sim rigd_server rigd_drivers
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,rigd_display_handlers>"
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,rigd_system_handlers>" handset_warnings)

  add_executable(rigd_display_daemon_tests ${CMAKE_CURRENT_LIST_DIR}/tests/display_daemon_test.cpp
                 ${_rigd_harness})
  target_include_directories(rigd_display_daemon_tests PRIVATE ${CMAKE_SOURCE_DIR}/rigd/tests)
  target_link_libraries(rigd_display_daemon_tests PRIVATE rigd_sim rigd_tool_client handset_warnings
                        GTest::gtest_main Threads::Threads)
  target_compile_definitions(rigd_display_daemon_tests PRIVATE
    RIGD_BIN="$<TARGET_FILE:rigd>"
    RIGD_DISPLAY_SIM_DAEMON_BIN="$<TARGET_FILE:rigd_display_sim_daemon>"
    RIGD_INIT_SOCKET_BIN="$<TARGET_FILE:rigd_init_socket>"
    RIGD_BBSIM_BIN="$<TARGET_FILE:rigd_bbsim>"
    RIGD_TEST_DAEMON_BIN="$<TARGET_FILE:rigd>")
  add_dependencies(rigd_display_daemon_tests rigd rigd_display_sim_daemon rigd_init_socket)
  gtest_discover_tests(rigd_display_daemon_tests TEST_PREFIX "rigd_display_daemon." PROPERTIES TIMEOUT 60)
endif()
