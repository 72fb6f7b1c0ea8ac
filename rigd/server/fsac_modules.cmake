# The file access command (0x004a): single files, directories, search,
# listing, dump and checksum. Included from this folder's CMakeLists.txt.
add_library(rigd_fsac_handlers STATIC ${CMAKE_CURRENT_LIST_DIR}/fsac_handler.cpp)
target_link_libraries(rigd_fsac_handlers PUBLIC rigd_server rigd_drivers PRIVATE handset_warnings)
# 64-bit offsets and inode numbers on 32-bit ARM too (EOVERFLOW otherwise).
target_compile_definitions(rigd_fsac_handlers PRIVATE _FILE_OFFSET_BITS=64)

add_executable(rigd_fsac_tests ${CMAKE_CURRENT_LIST_DIR}/tests/fsac_test.cpp)
find_package(ZLIB REQUIRED)
target_link_libraries(rigd_fsac_tests PRIVATE rigd_fsac_handlers rigd_pds_testing rigd_tool_client
                      ZLIB::ZLIB handset_warnings GTest::gtest_main)
target_compile_definitions(rigd_fsac_tests PRIVATE _FILE_OFFSET_BITS=64)
# The daemon-level case needs the real program and its harness (host only).
if(HANDSET_HOST_TESTS)
  target_sources(rigd_fsac_tests PRIVATE ${CMAKE_SOURCE_DIR}/rigd/tests/daemon_harness.cpp)
  target_include_directories(rigd_fsac_tests PRIVATE ${CMAKE_SOURCE_DIR}/rigd/tests)
  target_compile_definitions(rigd_fsac_tests PRIVATE
    RIGD_BIN="$<TARGET_FILE:rigd>"
    RIGD_INIT_SOCKET_BIN="$<TARGET_FILE:rigd_init_socket>"
    RIGD_BBSIM_BIN="$<TARGET_FILE:rigd_bbsim>")
  add_dependencies(rigd_fsac_tests rigd rigd_init_socket)
endif()
gtest_discover_tests(rigd_fsac_tests TEST_PREFIX "rigd_fsac." PROPERTIES TIMEOUT 60)

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_fsac_handlers)
endif()
