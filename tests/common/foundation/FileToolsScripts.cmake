# The file tools' tests run shell scripts that lie beside them.
target_compile_definitions(foundation_tests PRIVATE KIV_FOUNDATION_TEST_SCRIPTS="${CMAKE_CURRENT_SOURCE_DIR}")
