# The engine and output manager tests once more, built with clang-14 and
# -fsanitize=thread: the streamer library's sources, the engine core (without
# the bus satellite), the foundation's thread and lock sources and the tests
# are compiled instrumented, one object per source so that the build runs in
# parallel; the rest of the foundation, the bus library and the fake plug-ins
# are used as built. Skipped without clang-14.
find_program(KIV_CLANGXX_14_ENGINE clang++-14)
if(NOT KIV_CLANGXX_14_ENGINE)
  message(STATUS "clang++-14 not found: the engine thread-sanitizer run is skipped")
  return()
endif()

find_package(Qt5 5.15 REQUIRED COMPONENTS Core Network)
set(_fnd ${CMAKE_SOURCE_DIR}/common/foundation)
set(_str ${CMAKE_SOURCE_DIR}/common/streamer/LibKivStreamer)
set(_eng ${CMAKE_SOURCE_DIR}/client/StreamerEngine/KivStreamerClient)
set(_tst ${CMAKE_CURRENT_SOURCE_DIR})
get_target_property(_engine_tsan_lib_sources LibKivStreamer SOURCES)
list(FILTER _engine_tsan_lib_sources INCLUDE REGEX "\\.cpp$")
get_target_property(_engine_tsan_core_sources kivstreamerclient_core SOURCES)
list(FILTER _engine_tsan_core_sources INCLUDE REGEX "\\.cpp$")
list(FILTER _engine_tsan_core_sources EXCLUDE REGEX "StreamerClient\\.cpp$")
set(_engine_tsan_sources ${_engine_tsan_lib_sources} ${_engine_tsan_core_sources}
  ${_fnd}/PMutex.cpp ${_fnd}/PCondition.cpp ${_fnd}/PCondMutex.cpp ${_fnd}/PReadWriteLock.cpp
  ${_fnd}/PThread.cpp ${_fnd}/PacketQueue.cpp
  ${_tst}/StreamerEngineImpl_test.cpp ${_tst}/OutputManager_test.cpp ${_tst}/OutputPacketBufferEngine_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp
  ${CMAKE_BINARY_DIR}/common/streamer/LibKivStreamer/LibKivStreamer_autogen/mocs_compilation.cpp)
get_target_property(_qt_core_includes Qt5::Core INTERFACE_INCLUDE_DIRECTORIES)
get_target_property(_qt_network_includes Qt5::Network INTERFACE_INCLUDE_DIRECTORIES)
set(_engine_tsan_includes)
foreach(dir ${_str}/include ${_fnd}/include ${_fnd}/qt/include ${CMAKE_SOURCE_DIR}/common/platform/include
    ${CMAKE_SOURCE_DIR}/common/vekDll/include ${CMAKE_SOURCE_DIR}/common/system/include
    ${_eng}/include ${CMAKE_SOURCE_DIR}/tests/support ${_tst} ${_qt_core_includes} ${_qt_network_includes})
  list(APPEND _engine_tsan_includes -I${dir})
endforeach()

set(_engine_tsan_dir ${CMAKE_BINARY_DIR}/tests/engine_tsan)
set(_engine_tsan_objects)
set(_index 0)
foreach(source ${_engine_tsan_sources})
  get_filename_component(_name ${source} NAME_WE)
  set(_object ${_engine_tsan_dir}/${_index}_${_name}.o)
  math(EXPR _index "${_index} + 1")
  add_custom_command(OUTPUT ${_object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_engine_tsan_dir}
    COMMAND ${KIV_CLANGXX_14_ENGINE} -std=c++17 -O1 -g -fPIC -fsanitize=thread -DTIXML_USE_STL
      -DKIV_ENGINE_TEST_PLUGINS="${ENGINE_TEST_PLUGIN_DIR}" ${_engine_tsan_includes}
      -MD -MF ${_object}.d -c ${source} -o ${_object}
    DEPENDS ${source} LibKivStreamer
    DEPFILE ${_object}.d
    COMMENT "Compiling ${_name} with -fsanitize=thread"
    VERBATIM)
  list(APPEND _engine_tsan_objects ${_object})
endforeach()

set(_engine_tsan_out ${CMAKE_BINARY_DIR}/tests/bin/streamerclient_engine_tsan_tests)
add_custom_command(OUTPUT ${_engine_tsan_out}
  COMMAND ${KIV_CLANGXX_14_ENGINE} -fsanitize=thread ${_engine_tsan_objects}
    $<TARGET_FILE:kiv_test_support> $<TARGET_FILE:kiv_system> $<TARGET_FILE:vek_net> $<TARGET_FILE:vek_util>
    $<TARGET_FILE:Vek> -Wl,-rpath,$<TARGET_FILE_DIR:Vek>
    $<TARGET_FILE:kiv_foundation> $<TARGET_FILE:kiv_platform> $<TARGET_FILE:Qt5::Network> $<TARGET_FILE:Qt5::Core>
    -ltinyxml -lgtest -lsqlite3 -lcurl -lpthread -ldl -o ${_engine_tsan_out}
  DEPENDS ${_engine_tsan_objects} kiv_test_support kiv_system vek_net vek_util Vek kiv_foundation kiv_platform
  COMMENT "Linking the engine tests with -fsanitize=thread"
  VERBATIM)
add_custom_target(streamerclient_engine_tsan_tests ALL DEPENDS ${_engine_tsan_out})
add_dependencies(streamerclient_engine_tsan_tests engine_test_plugin_fakes)
# The races between the outputs' threads and the control calls, and the
# stops while the chain works. The profile-retry test reads the log of the
# uninstrumented foundation copy and is left to the plain run.
add_test(NAME StreamerEngine.UnderThreadSanitizer COMMAND ${_engine_tsan_out}
  --gtest_filter=StreamerEngine.*:OutputManager.*:OutputPacketBufferEngine.*:-*SkippedStreamGetsOneRetry*)
set_tests_properties(StreamerEngine.UnderThreadSanitizer PROPERTIES
  ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 exitcode=66" TIMEOUT 300)
