# The history buffer's stress test once more, built with clang-14 and
# -fsanitize=thread: the buffer and lock sources are compiled instrumented;
# the rest of the foundation (the logger it calls) is linked as built.
find_program(KIV_CLANGXX_14 clang++-14)
if(NOT KIV_CLANGXX_14)
  message(STATUS "clang++-14 not found: the thread-sanitizer stress test is skipped")
  return()
endif()

set(_fnd ${CMAKE_SOURCE_DIR}/common/foundation)
set(_tsan_sources
  ${_fnd}/MemoryBufferHandle.cpp ${_fnd}/CircularHistoryBuffer.cpp ${_fnd}/CircularMemoryHistoryBuffer.cpp
  ${_fnd}/CircularHistoryBufferReader.cpp ${_fnd}/PMutex.cpp ${_fnd}/PCondition.cpp ${_fnd}/PCondMutex.cpp
  ${_fnd}/AbsoluteTime.cpp
  ${CMAKE_SOURCE_DIR}/tests/common/foundation/HistoryBufferStress_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
set(_tsan_out ${CMAKE_BINARY_DIR}/tests/bin/history_buffer_tsan_tests)
add_custom_command(OUTPUT ${_tsan_out}
  COMMAND ${KIV_CLANGXX_14} -std=c++17 -O1 -g -fsanitize=thread
    -I${_fnd}/include -I${CMAKE_SOURCE_DIR}/common/platform/include -I${CMAKE_SOURCE_DIR}/tests/support
    ${_tsan_sources}
    $<TARGET_FILE:kiv_test_support> $<TARGET_FILE:kiv_foundation> $<TARGET_FILE:kiv_platform>
    -lgtest -lsqlite3 -lpthread -o ${_tsan_out}
  DEPENDS ${_tsan_sources} kiv_foundation kiv_platform kiv_test_support
  COMMENT "Building the history buffer stress test with -fsanitize=thread"
  VERBATIM)
add_custom_target(history_buffer_tsan_tests ALL DEPENDS ${_tsan_out})
add_test(NAME HistoryBufferStress.UnderThreadSanitizer COMMAND ${_tsan_out})
set_tests_properties(HistoryBufferStress.UnderThreadSanitizer PROPERTIES
  ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 exitcode=66" TIMEOUT 60)
