# The element store (commands 0x002f and 0x0020 over /pds/misc/elem_file)
# and the client library for the daemon's own local socket. Included from
# this folder's CMakeLists.txt.
add_library(rigd_elem_store STATIC ${CMAKE_CURRENT_LIST_DIR}/elem_store.cpp)
target_link_libraries(rigd_elem_store PUBLIC rigd_drivers PRIVATE handset_warnings)

# The two command handlers over the store.
add_library(rigd_elem_handlers STATIC ${CMAKE_CURRENT_LIST_DIR}/elem_handlers.cpp)
target_link_libraries(rigd_elem_handlers PUBLIC rigd_server rigd_elem_store PRIVATE handset_warnings)

# Its own library: drivers call it, and drivers do not link the server.
add_library(rigd_client_api STATIC ${CMAKE_CURRENT_LIST_DIR}/client_api.cpp)
target_include_directories(rigd_client_api PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(rigd_client_api PUBLIC platform_log platform_devroot PRIVATE handset_warnings)

add_executable(rigd_elem_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/elem_store_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/elem_handlers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/client_api_test.cpp)
target_link_libraries(rigd_elem_tests PRIVATE rigd_elem_handlers rigd_elem_store rigd_client_api rigd_pds_testing
                      handset_warnings GTest::gtest_main Threads::Threads)
gtest_discover_tests(rigd_elem_tests TEST_PREFIX "rigd_elem.")

# The handlers join the daemon program.
if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_elem_handlers)
endif()

# The store and the client library against the real daemon on a real
# partition: host only, and only where the daemon's test harness exists.
set(_rigd_harness ${CMAKE_SOURCE_DIR}/rigd/tests/daemon_harness.cpp)
if(HANDSET_HOST_TESTS AND EXISTS ${_rigd_harness} AND COMMAND rigd_add_handler_library)
  add_executable(rigd_elem_daemon_tests ${CMAKE_CURRENT_LIST_DIR}/tests/elem_daemon_test.cpp
                 ${_rigd_harness})
  target_include_directories(rigd_elem_daemon_tests PRIVATE ${CMAKE_SOURCE_DIR}/rigd/tests)
  target_link_libraries(rigd_elem_daemon_tests PRIVATE rigd_client_api rigd_pds_testing
                        rigd_tool_client handset_warnings GTest::gtest_main Threads::Threads)
  target_compile_definitions(rigd_elem_daemon_tests PRIVATE
    RIGD_BIN="$<TARGET_FILE:rigd>"
    RIGD_INIT_SOCKET_BIN="$<TARGET_FILE:rigd_init_socket>"
    RIGD_BBSIM_BIN="$<TARGET_FILE:rigd_bbsim>"
    RIGD_TEST_DAEMON_BIN="$<TARGET_FILE:rigd>")
  add_dependencies(rigd_elem_daemon_tests rigd rigd_init_socket)
  gtest_discover_tests(rigd_elem_daemon_tests TEST_PREFIX "rigd_elem_daemon." PROPERTIES TIMEOUT 60)
endif()
