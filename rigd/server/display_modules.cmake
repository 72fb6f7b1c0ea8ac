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
  ${CMAKE_SOURCE_DIR}/rigd/drivers/display/tests
  ${CMAKE_SOURCE_DIR}/rigd/drivers/hdmi/tests
  ${CMAKE_SOURCE_DIR}/rigd/drivers/i2c/tests)
target_link_libraries(rigd_display_handler_tests PRIVATE rigd_display_handlers rigd_pds_testing
                      handset_warnings GTest::gtest_main Threads::Threads)
gtest_discover_tests(rigd_display_handler_tests TEST_PREFIX "rigd_display_handlers.")
