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

set(FK_DEC_FIXTURES ${CMAKE_CURRENT_SOURCE_DIR}/data/dec)
add_executable(framekit_dec_tests dec_stream_test.cpp dec_unit_test.cpp dec_damaged_test.cpp)
target_link_libraries(framekit_dec_tests PRIVATE framekit_api GTest::gtest_main handset_warnings)
target_compile_definitions(framekit_dec_tests PRIVATE FK_DEC_FIXTURES="${FK_DEC_FIXTURES}")
gtest_discover_tests(framekit_dec_tests TEST_PREFIX "framekit_dec." NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60)

# The natives from real Java (JDK 17) under -Xcheck:jni; the expected pixels
# come from ffmpeg's I420 through the 32-bit conversion written in Java.
find_program(FK_FFMPEG ffmpeg)
set(_java "${FRAMEKIT_JDK}/bin/java")
if(HANDSET_HOST_TESTS AND EXISTS "${_java}" AND FK_FFMPEG)
  set(_test_classes "${CMAKE_CURRENT_BINARY_DIR}/dec_java_classes")
  add_custom_command(
    OUTPUT ${_test_classes}/FramekitJavaTest.class
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_test_classes}
    COMMAND ${FRAMEKIT_JDK}/bin/javac -Xlint:all -Werror -cp ${FRAMEKIT_CLASSES} -d ${_test_classes}
            ${CMAKE_CURRENT_SOURCE_DIR}/dec_java/FramekitJavaTest.java
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/dec_java/FramekitJavaTest.java framekit_java_classes
    COMMENT "javac for the framekit Java test"
    VERBATIM)
  add_custom_target(framekit_java_test_classes ALL
    DEPENDS ${_test_classes}/FramekitJavaTest.class framekit)
  set(_yuv "${CMAKE_CURRENT_BINARY_DIR}/dec_java_qcif_qp26.yuv")
  add_test(NAME framekit_java_ffmpeg_yuv
           COMMAND ${FK_FFMPEG} -nostdin -v error -y -threads 1 -i ${FK_DEC_FIXTURES}/qcif_qp26.264
                   -f rawvideo -pix_fmt yuv420p ${_yuv})
  set_tests_properties(framekit_java_ffmpeg_yuv PROPERTIES FIXTURES_SETUP framekit_java_yuv)
  set(_java_env "")
  if(HANDSET_SANITIZE)
    # The JVM is not built with the sanitizers: preload their runtimes and
    # leave the JVM its own signal handling and never-freed heap.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                    OUTPUT_VARIABLE _ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(_java_env "LD_PRELOAD=${_asan}:${_ubsan}"
        "ASAN_OPTIONS=halt_on_error=1:detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:use_sigaltstack=0")
  endif()
  set(_cmd ${_java} -Xcheck:jni -Djava.library.path=$<TARGET_FILE_DIR:framekit>
           -cp ${FRAMEKIT_CLASSES}:${_test_classes} FramekitJavaTest
           ${FK_DEC_FIXTURES}/qcif_qp26.264 ${_yuv} 176 144)
  add_test(NAME framekit_java COMMAND ${_cmd})
  add_test(NAME framekit_java_missing_height COMMAND ${_cmd} missing-height)
  set_tests_properties(framekit_java PROPERTIES
    PASS_REGULAR_EXPRESSION "framekit java test passed"
    FAIL_REGULAR_EXPRESSION "WARNING|FATAL ERROR|FAILED")
  # The missing field is logged by name before anything is set up.
  set_tests_properties(framekit_java_missing_height PROPERTIES
    PASS_REGULAR_EXPRESSION "GET_JNI_STRUCT_INT: ERROR!!! name= height, ret= 0.*framekit java test passed"
    FAIL_REGULAR_EXPRESSION "WARNING|FATAL ERROR|FAILED|bigin InitDecoder.*bigin InitDecoder")
  set_tests_properties(framekit_java framekit_java_missing_height PROPERTIES
    FIXTURES_REQUIRED framekit_java_yuv ENVIRONMENT "${_java_env}" TIMEOUT 120)
endif()

# The decoder fuzzer: built by clang++ itself (the project compiler is g++),
# once per tree (not under the sanitizer preset, which brings its own, nor
# in a cross build), run for a bounded time on the committed corpus.
find_program(FK_CLANGXX NAMES clang++ clang++-14)
if(HANDSET_HOST_TESTS AND NOT HANDSET_SANITIZE AND NOT CMAKE_CROSSCOMPILING AND FK_CLANGXX)
  set(_fuzz_sources ${CMAKE_CURRENT_SOURCE_DIR}/dec_fuzz.cpp)
  foreach(_lib framekit_api framekit_decoder framekit_deblock framekit_cabac framekit_kernels framekit_csp
                framekit_common)
    get_target_property(_src ${_lib} SOURCES)
    get_target_property(_dir ${_lib} SOURCE_DIR)
    foreach(_s IN LISTS _src)
      cmake_path(ABSOLUTE_PATH _s BASE_DIRECTORY ${_dir})
      list(APPEND _fuzz_sources ${_s})
    endforeach()
  endforeach()
  add_test(NAME framekit_dec_fuzz
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/dec_run_fuzz.sh ${FK_CLANGXX}
                   ${CMAKE_CURRENT_BINARY_DIR}/dec_fuzz 25 ${CMAKE_CURRENT_SOURCE_DIR}/data/dec_corpus
                   "${PROJECT_SOURCE_DIR}/framekit"
                   "$<JOIN:${_fuzz_sources},:>")
  set_tests_properties(framekit_dec_fuzz PROPERTIES TIMEOUT 240)
endif()

# The oracle: ffmpeg's per-frame MD5s of every fixture still equal the
# committed ones (where ffmpeg is installed).
if(HANDSET_HOST_TESTS AND FK_FFMPEG)
  add_test(NAME framekit_dec_oracle
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/dec_oracle.sh ${FK_FFMPEG} ${FK_DEC_FIXTURES}
                   ${CMAKE_CURRENT_SOURCE_DIR}/dec_streams.txt)
endif()
