# The key commands (0x0045, 0x0013, 0x003f) over the key driver. Included
# from this folder's CMakeLists.txt.
add_library(rigd_key_handlers STATIC ${CMAKE_CURRENT_LIST_DIR}/key_handlers.cpp)
target_link_libraries(rigd_key_handlers PUBLIC rigd_server rigd_drivers PRIVATE handset_warnings)

add_executable(rigd_key_tests ${CMAKE_CURRENT_LIST_DIR}/tests/key_handlers_test.cpp)
target_link_libraries(rigd_key_tests PRIVATE rigd_key_handlers rigd_pds_testing handset_warnings
                      GTest::gtest_main Threads::Threads)
gtest_discover_tests(rigd_key_tests TEST_PREFIX "rigd_key.")

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_key_handlers)
endif()
