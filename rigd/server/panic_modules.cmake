# The panic log command (0x006e) over the panic driver.
add_library(rigd_panic_handlers STATIC ${CMAKE_CURRENT_LIST_DIR}/panic_handlers.cpp)
target_link_libraries(rigd_panic_handlers PUBLIC rigd_server rigd_drivers PRIVATE handset_warnings)

add_executable(rigd_panic_tests ${CMAKE_CURRENT_LIST_DIR}/tests/panic_handlers_test.cpp)
target_link_libraries(rigd_panic_tests PRIVATE rigd_panic_handlers rigd_pds_testing handset_warnings
                      GTest::gtest_main)
gtest_discover_tests(rigd_panic_tests TEST_PREFIX "rigd_panic.")

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_panic_handlers)
endif()
