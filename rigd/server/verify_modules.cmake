# The file verification command (0x008a): SHA-1 from libcrypto, file-name
# patterns through ICU regular expressions. Included from this folder's
# CMakeLists.txt.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(ICU REQUIRED COMPONENTS uc i18n)

add_library(rigd_verify_handlers STATIC ${CMAKE_CURRENT_LIST_DIR}/verify_handler.cpp)
target_link_libraries(rigd_verify_handlers
  PUBLIC rigd_server rigd_drivers ICU::i18n ICU::uc
  PRIVATE OpenSSL::Crypto handset_warnings)
# The one-shot SHA-1 calls are the interface this command is built on.
# 64-bit file offsets and inode numbers on 32-bit ARM too: without them a
# directory entry or a file beyond 2 GiB reads as EOVERFLOW.
target_compile_definitions(rigd_verify_handlers PRIVATE OPENSSL_SUPPRESS_DEPRECATED
                           _FILE_OFFSET_BITS=64)

add_executable(rigd_verify_tests ${CMAKE_CURRENT_LIST_DIR}/tests/verify_test.cpp)
target_link_libraries(rigd_verify_tests PRIVATE rigd_verify_handlers rigd_pds_testing
                      OpenSSL::Crypto handset_warnings GTest::gtest_main)
target_compile_definitions(rigd_verify_tests PRIVATE OPENSSL_SUPPRESS_DEPRECATED)
gtest_discover_tests(rigd_verify_tests TEST_PREFIX "rigd_verify.")

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_verify_handlers)
endif()
