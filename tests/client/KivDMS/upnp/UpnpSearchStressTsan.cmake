# The search stress test, built with clang-14 and -fsanitize=thread: the
# test, its support and the device framework it drives are instrumented; the
# UPnP layer (libupnp inside it), the foundation and the platform are linked
# as built, so that the sanitizer sees libupnp's socket and lock calls. It
# runs in a network namespace of its own.
find_program(KIV_CLANGXX_14_UPNP clang++-14)
if(NOT KIV_CLANGXX_14_UPNP)
  message(STATUS "clang++-14 not found: the UPnP search thread-sanitizer test is skipped")
  return()
endif()

set(_upnp ${CMAKE_SOURCE_DIR}/client/KivDMS/upnp)
set(_upnp_tsan_sources
  ${_upnp}/UpnpAdapter.cpp ${_upnp}/UpnpWebServer.cpp ${_upnp}/UpnpDlnaHeaders.cpp ${_upnp}/UpnpWebMemory.cpp
  ${_upnp}/UpnpWebFile.cpp ${_upnp}/UpnpService.cpp ${_upnp}/UpnpDevice.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/UpnpSearchStress_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/UpnpTestSupport.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
set(_upnp_tsan_out ${CMAKE_BINARY_DIR}/tests/bin/kivdms_upnp_search_tsan_tests)
add_custom_command(OUTPUT ${_upnp_tsan_out}
  COMMAND ${KIV_CLANGXX_14_UPNP} -std=c++17 -O1 -g -fPIC -fsanitize=thread
    -I${_upnp}/include -I${CMAKE_SOURCE_DIR}/common/foundation/include -I${CMAKE_SOURCE_DIR}/common/platform/include
    -I${CMAKE_SOURCE_DIR}/common/upnp/include -I/usr/include/upnp -I${CMAKE_SOURCE_DIR}/tests/support
    -I${CMAKE_CURRENT_SOURCE_DIR}
    ${_upnp_tsan_sources}
    $<TARGET_FILE:kiv_test_support> $<TARGET_FILE:kiv_foundation> $<TARGET_FILE:kiv_platform> $<TARGET_FILE:KivUpnp>
    -lgtest -lsqlite3 -lpthread -ldl -Wl,-rpath,${CMAKE_BINARY_DIR}/bin -o ${_upnp_tsan_out}
  DEPENDS ${_upnp_tsan_sources} kiv_foundation kiv_platform kiv_test_support KivUpnp
  COMMENT "Building the UPnP search stress test with -fsanitize=thread"
  VERBATIM)
add_custom_target(kivdms_upnp_search_tsan_tests ALL DEPENDS ${_upnp_tsan_out})
add_test(NAME UpnpSearchStress.UnderThreadSanitizer
         COMMAND ${CMAKE_SOURCE_DIR}/tests/common/vekDll/run_in_netns.sh ${_upnp_tsan_out})
set_tests_properties(UpnpSearchStress.UnderThreadSanitizer PROPERTIES SKIP_RETURN_CODE 77
  ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 exitcode=66" TIMEOUT 240)
