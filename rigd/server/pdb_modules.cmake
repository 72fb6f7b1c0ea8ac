# Command 0x009d over the persistent-data partition driver. Included from
# this folder's CMakeLists.txt.
add_library(rigd_pdb_handlers STATIC ${CMAKE_CURRENT_LIST_DIR}/pdb_handlers.cpp)
target_link_libraries(rigd_pdb_handlers PUBLIC rigd_server rigd_drivers PRIVATE handset_warnings)

add_executable(rigd_pdb_tests ${CMAKE_CURRENT_LIST_DIR}/tests/pdb_handlers_test.cpp)
target_link_libraries(rigd_pdb_tests PRIVATE rigd_pdb_handlers rigd_pds_testing handset_warnings
                      GTest::gtest_main Threads::Threads)
gtest_discover_tests(rigd_pdb_tests TEST_PREFIX "rigd_pdb.")

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_pdb_handlers)
endif()
