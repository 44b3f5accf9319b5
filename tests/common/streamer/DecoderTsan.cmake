# The driver and decoder tests once more, built with clang-14 and
# -fsanitize=thread: the streamer library's sources, the foundation's thread,
# lock and queue sources and the tests are compiled instrumented; the rest of
# the foundation and the fake plug-ins are used as built. Skipped without
# clang-14.
find_program(KIV_CLANGXX_14_DECODER clang++-14)
if(NOT KIV_CLANGXX_14_DECODER)
  message(STATUS "clang++-14 not found: the decoder thread-sanitizer run is skipped")
  return()
endif()

set(_fnd ${CMAKE_SOURCE_DIR}/common/foundation)
set(_str ${CMAKE_SOURCE_DIR}/common/streamer/LibKivStreamer)
set(_tst ${CMAKE_CURRENT_SOURCE_DIR})
get_target_property(_decoder_tsan_lib_sources LibKivStreamer SOURCES)
list(FILTER _decoder_tsan_lib_sources INCLUDE REGEX "\\.cpp$")
set(_decoder_tsan_sources ${_decoder_tsan_lib_sources}
  ${_fnd}/PMutex.cpp ${_fnd}/PCondition.cpp ${_fnd}/PCondMutex.cpp ${_fnd}/PReadWriteLock.cpp
  ${_fnd}/PThread.cpp ${_fnd}/PacketQueue.cpp
  ${_tst}/StreamDecoder_test.cpp ${_tst}/InputPluginDriver_test.cpp ${_tst}/TranscoderPluginDriver_test.cpp
  ${_tst}/DecoderTestSupport.cpp ${_tst}/StreamerTestSupport.cpp
  ${CMAKE_SOURCE_DIR}/tests/common/foundation/http/HttpTestMain.cpp)
set(_decoder_tsan_moc ${CMAKE_BINARY_DIR}/common/streamer/LibKivStreamer/LibKivStreamer_autogen/mocs_compilation.cpp)
set(_decoder_tsan_out ${CMAKE_BINARY_DIR}/tests/bin/streamer_decoder_tsan_tests)
get_target_property(_qt_core_includes Qt5::Core INTERFACE_INCLUDE_DIRECTORIES)
get_target_property(_qt_network_includes Qt5::Network INTERFACE_INCLUDE_DIRECTORIES)
set(_decoder_tsan_includes)
foreach(dir ${_str}/include ${_fnd}/include ${CMAKE_SOURCE_DIR}/common/platform/include
    ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR}/tests/common/foundation ${_tst} ${_fnd}/qt/include
    ${_qt_core_includes} ${_qt_network_includes})
  list(APPEND _decoder_tsan_includes -I${dir})
endforeach()
add_custom_command(OUTPUT ${_decoder_tsan_out}
  COMMAND ${KIV_CLANGXX_14_DECODER} -std=c++17 -O1 -g -fPIC -fsanitize=thread -DTIXML_USE_STL
    -DKIV_STREAMER_TEST_PLUGINS="${STREAMER_TEST_PLUGIN_DIR}"
    ${_decoder_tsan_includes} ${_decoder_tsan_sources} ${_decoder_tsan_moc}
    $<TARGET_FILE:kiv_test_support> $<TARGET_FILE:kiv_foundation>
    $<TARGET_FILE:kiv_platform> $<TARGET_FILE:Qt5::Network> $<TARGET_FILE:Qt5::Core>
    -ltinyxml -lgtest -lsqlite3 -lcurl -lpthread -ldl -o ${_decoder_tsan_out}
  DEPENDS ${_decoder_tsan_sources} LibKivStreamer kiv_foundation kiv_platform kiv_test_support
  COMMENT "Building the decoder tests with -fsanitize=thread"
  VERBATIM)
add_custom_target(streamer_decoder_tsan_tests ALL DEPENDS ${_decoder_tsan_out})
add_dependencies(streamer_decoder_tsan_tests streamer_test_plugin_fakepipeline)
add_test(NAME StreamDecoder.UnderThreadSanitizer COMMAND ${_decoder_tsan_out})
set_tests_properties(StreamDecoder.UnderThreadSanitizer PROPERTIES
  ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 exitcode=66" TIMEOUT 300)
