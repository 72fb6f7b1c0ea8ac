# The camera test command (0x0061) and the camera settings file, over the
# camera driver. Included from this folder's CMakeLists.txt.
add_library(rigd_camera_handlers STATIC
  ${CMAKE_CURRENT_LIST_DIR}/camera_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/camera_config.cpp)
target_link_libraries(rigd_camera_handlers PUBLIC rigd_server rigd_drivers PRIVATE handset_warnings)

add_executable(rigd_camera_handler_tests ${CMAKE_CURRENT_LIST_DIR}/tests/camera_handlers_test.cpp)
target_include_directories(rigd_camera_handler_tests PRIVATE ${CMAKE_SOURCE_DIR}/rigd/drivers/camera/tests)
target_link_libraries(rigd_camera_handler_tests PRIVATE rigd_camera_handlers rigd_pds_testing
                      handset_warnings GTest::gtest_main Threads::Threads)
gtest_discover_tests(rigd_camera_handler_tests TEST_PREFIX "rigd_camera_handlers.")

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_camera_handlers)
endif()

# The command inside the real daemon, with the simulated camera under the
# device root: host only, where the harness exists.
set(_rigd_harness ${CMAKE_SOURCE_DIR}/rigd/tests/daemon_harness.cpp)
if(HANDSET_HOST_TESTS AND EXISTS ${_rigd_harness} AND COMMAND rigd_add_handler_library)
  # The daemon with a simulated LCD framebuffer in its own device seam.
  add_executable(rigd_camera_sim_daemon ${CMAKE_CURRENT_LIST_DIR}/tests/camera_sim_daemon.cpp)
  target_link_libraries(rigd_camera_sim_daemon PRIVATE rigd_sim rigd_server rigd_drivers
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,rigd_camera_handlers>"
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,rigd_system_handlers>" handset_warnings)

  add_executable(rigd_camera_daemon_tests ${CMAKE_CURRENT_LIST_DIR}/tests/camera_daemon_test.cpp
                 ${_rigd_harness})
  target_include_directories(rigd_camera_daemon_tests PRIVATE ${CMAKE_SOURCE_DIR}/rigd/tests)
  target_link_libraries(rigd_camera_daemon_tests PRIVATE rigd_tool_client platform_devroot
                        handset_warnings GTest::gtest_main Threads::Threads)
  target_compile_definitions(rigd_camera_daemon_tests PRIVATE
    RIGD_BIN="$<TARGET_FILE:rigd>"
    RIGD_CAMERA_SIM_DAEMON_BIN="$<TARGET_FILE:rigd_camera_sim_daemon>"
    RIGD_INIT_SOCKET_BIN="$<TARGET_FILE:rigd_init_socket>"
    RIGD_BBSIM_BIN="$<TARGET_FILE:rigd_bbsim>"
    RIGD_TEST_DAEMON_BIN="$<TARGET_FILE:rigd>")
  add_dependencies(rigd_camera_daemon_tests rigd rigd_camera_sim_daemon rigd_init_socket)
  gtest_discover_tests(rigd_camera_daemon_tests TEST_PREFIX "rigd_camera_daemon." PROPERTIES TIMEOUT 60)
endif()
