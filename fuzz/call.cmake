# Whole calls through the call entry of the test module.
qe_fuzz(call ${CMAKE_CURRENT_LIST_DIR}/call_fuzz.cpp qe_runtime)
target_sources(fuzz_call PRIVATE ${PROJECT_SOURCE_DIR}/tests/testplugin/dispatch_test_module.cpp)
