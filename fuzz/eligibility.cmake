# Programs of document changes, gatekeeper scripts and calls, run against the built plugin on
# the reference host (the library is instrumented like everything in this build).
qe_fuzz(eligibility ${CMAKE_CURRENT_LIST_DIR}/eligibility_fuzz.cpp qe_host_core)
add_dependencies(fuzz_eligibility azp-be-qor-queue-eligibility)
target_compile_definitions(fuzz_eligibility PRIVATE
  QE_PLUGIN_PATH="$<TARGET_FILE:azp-be-qor-queue-eligibility>")
