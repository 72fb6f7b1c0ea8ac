# Decoder tests (included from this folder's CMakeLists.txt).
if(HANDSET_HOST_TESTS)
  # openh264's encoder makes the test streams; it is a host tool.
  find_library(FK_OPENH264_LIB openh264)
endif()
if(FK_OPENH264_LIB)
  add_library(framekit_dec_streamgen STATIC dec_streamgen.cpp)
  target_include_directories(framekit_dec_streamgen PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(framekit_dec_streamgen PUBLIC ${FK_OPENH264_LIB} PRIVATE handset_warnings)
  add_executable(dec_fixture_gen dec_fixture_gen.cpp)
  target_link_libraries(dec_fixture_gen PRIVATE framekit_dec_streamgen handset_warnings)
endif()
add_executable(dec_dump_tool dec_dump_tool.cpp)
target_link_libraries(dec_dump_tool PRIVATE framekit_api handset_warnings)
