# The efuse verification command (0x0c2e) over the efuse driver. Included
# from this folder's CMakeLists.txt.
add_library(rigd_efuse_handlers STATIC ${CMAKE_CURRENT_LIST_DIR}/efuse_handlers.cpp)
target_link_libraries(rigd_efuse_handlers PUBLIC rigd_server rigd_drv_efuse PRIVATE handset_warnings)

add_executable(rigd_efuse_tests ${CMAKE_CURRENT_LIST_DIR}/tests/efuse_test.cpp)
target_link_libraries(rigd_efuse_tests PRIVATE rigd_sim rigd_efuse_handlers rigd_pds_testing handset_warnings
                      GTest::gtest_main Threads::Threads)
gtest_discover_tests(rigd_efuse_tests TEST_PREFIX "rigd_efuse.")

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_efuse_handlers)
endif()

# The command inside the real daemon, with the stand-in baseband engine.
set(_rigd_harness ${CMAKE_SOURCE_DIR}/rigd/tests/daemon_harness.cpp)
if(HANDSET_HOST_TESTS AND EXISTS ${_rigd_harness} AND COMMAND rigd_add_handler_library)
  add_executable(rigd_efuse_daemon_tests ${CMAKE_CURRENT_LIST_DIR}/tests/efuse_daemon_test.cpp
                 ${_rigd_harness})
  target_include_directories(rigd_efuse_daemon_tests PRIVATE ${CMAKE_SOURCE_DIR}/rigd/tests)
  target_link_libraries(rigd_efuse_daemon_tests PRIVATE rigd_tool_client handset_warnings
                        GTest::gtest_main Threads::Threads)
  target_compile_definitions(rigd_efuse_daemon_tests PRIVATE
    RIGD_BIN="$<TARGET_FILE:rigd>"
    RIGD_INIT_SOCKET_BIN="$<TARGET_FILE:rigd_init_socket>"
    RIGD_BBSIM_BIN="$<TARGET_FILE:rigd_bbsim>"
    RIGD_TEST_DAEMON_BIN="$<TARGET_FILE:rigd>")
  add_dependencies(rigd_efuse_daemon_tests rigd rigd_init_socket rigd_bbsim)
  gtest_discover_tests(rigd_efuse_daemon_tests TEST_PREFIX "rigd_efuse_daemon." PROPERTIES TIMEOUT 60)
endif()
