# The profile-swap test once more, built with clang-14 and -fsanitize=thread:
# the manager, its moc output and the test are instrumented; the foundation,
# the UPnP layer (ixml) and Qt are linked as built.
find_program(KIV_CLANGXX_14_DMS clang++-14)
if(NOT KIV_CLANGXX_14_DMS)
  message(STATUS "clang++-14 not found: the profile-swap thread-sanitizer test is skipped")
  return()
endif()
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Network)

set(_core ${CMAKE_SOURCE_DIR}/client/KivDMS/core)
set(_dms_tsan_sources
  ${_core}/DeviceInfoManager.cpp ${_core}/WildcardMatch.cpp ${_core}/ProductVersion.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/DeviceInfoSwap_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
# The manager's moc output, made by the library's own build.
set(_dms_moc ${CMAKE_BINARY_DIR}/client/KivDMS/core/kivdms_core_autogen/mocs_compilation.cpp)
get_target_property(_qt_core_includes Qt5::Core INTERFACE_INCLUDE_DIRECTORIES)
get_target_property(_qt_net_includes Qt5::Network INTERFACE_INCLUDE_DIRECTORIES)
set(_qt_flags)
foreach(dir ${_qt_core_includes} ${_qt_net_includes})
  list(APPEND _qt_flags -I${dir})
endforeach()
set(_dms_tsan_out ${CMAKE_BINARY_DIR}/tests/bin/kivdms_profiles_tsan_tests)
add_custom_command(OUTPUT ${_dms_tsan_out}
  COMMAND ${KIV_CLANGXX_14_DMS} -std=c++17 -O1 -g -fPIC -fsanitize=thread
    -I${_core}/include -I${CMAKE_SOURCE_DIR}/common/players/include
    -I${CMAKE_SOURCE_DIR}/common/foundation/include -I${CMAKE_SOURCE_DIR}/common/platform/include
    -I${CMAKE_SOURCE_DIR}/common/upnp/include -I/usr/include/upnp -I${CMAKE_SOURCE_DIR}/tests/support ${_qt_flags}
    ${_dms_tsan_sources} ${_dms_moc}
    $<TARGET_FILE:kiv_test_support> $<TARGET_FILE:kiv_players> $<TARGET_FILE:kiv_foundation> $<TARGET_FILE:kiv_platform>
    $<TARGET_FILE:KivUpnp> $<TARGET_FILE:Qt5::Network> $<TARGET_FILE:Qt5::Core>
    -lgtest -lsqlite3 -lcurl -lpthread -ldl -Wl,-rpath,${CMAKE_BINARY_DIR}/bin -o ${_dms_tsan_out}
  DEPENDS ${_dms_tsan_sources} kivdms_core kiv_players kiv_foundation kiv_platform kiv_test_support KivUpnp
  COMMENT "Building the profile-swap test with -fsanitize=thread"
  VERBATIM)
add_custom_target(kivdms_profiles_tsan_tests ALL DEPENDS ${_dms_tsan_out})
add_test(NAME DeviceInfoSwap.UnderThreadSanitizer COMMAND ${_dms_tsan_out})
set_tests_properties(DeviceInfoSwap.UnderThreadSanitizer PROPERTIES
  ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 exitcode=66" TIMEOUT 120)
