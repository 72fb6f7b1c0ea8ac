# SUSPEND, ADB control, the power-up check, the AT link test and the
# two-operand computation.
add_library(rigd_system_handlers STATIC ${CMAKE_CURRENT_LIST_DIR}/system_handlers.cpp)
target_link_libraries(rigd_system_handlers PUBLIC rigd_server rigd_drivers platform_properties
                      PRIVATE handset_warnings)

add_executable(rigd_system_tests ${CMAKE_CURRENT_LIST_DIR}/tests/system_handlers_test.cpp)
target_link_libraries(rigd_system_tests PRIVATE rigd_system_handlers rigd_pds_testing handset_warnings util
                      GTest::gtest_main)
gtest_discover_tests(rigd_system_tests TEST_PREFIX "rigd_system.")

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_system_handlers)
endif()
