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
