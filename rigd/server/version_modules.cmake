# The VERSION command (0x0039) over the version driver. Included from this
# folder's CMakeLists.txt.
add_library(rigd_version_handlers STATIC ${CMAKE_CURRENT_LIST_DIR}/version_handler.cpp)
target_link_libraries(rigd_version_handlers PUBLIC rigd_server rigd_drv_version
                      PRIVATE handset_warnings)

add_executable(rigd_version_tests ${CMAKE_CURRENT_LIST_DIR}/tests/version_test.cpp
               ${CMAKE_SOURCE_DIR}/rigd/tests/daemon_harness.cpp)
target_include_directories(rigd_version_tests PRIVATE ${CMAKE_SOURCE_DIR}/rigd/tests)
target_link_libraries(rigd_version_tests PRIVATE rigd_version_handlers rigd_tool_client
                      handset_warnings GTest::gtest_main Threads::Threads)
target_compile_definitions(rigd_version_tests PRIVATE
  RIGD_BIN="$<TARGET_FILE:rigd>"
  RIGD_INIT_SOCKET_BIN="$<TARGET_FILE:rigd_init_socket>"
  RIGD_BBSIM_BIN="$<TARGET_FILE:rigd_bbsim>"
  RIGD_TEST_DAEMON_BIN="$<TARGET_FILE:rigd>")
add_dependencies(rigd_version_tests rigd rigd_init_socket rigd_bbsim)
gtest_discover_tests(rigd_version_tests TEST_PREFIX "rigd_version." PROPERTIES TIMEOUT 60)

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_version_handlers)
endif()
