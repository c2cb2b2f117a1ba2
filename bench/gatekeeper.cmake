# The gatekeeper path through the built plugin's call entry, with the reference host and its
# gatekeeper simulator, beside the encoding of the same answers done directly.
qe_bench(gatekeeper SOURCES ${CMAKE_CURRENT_LIST_DIR}/gatekeeper_bench.cpp
         LIBS qe_eligibility qe_host_core)
add_dependencies(qe_bench_gatekeeper azp-be-qor-queue-eligibility)
target_compile_definitions(qe_bench_gatekeeper PRIVATE
  QE_PLUGIN_PATH="$<TARGET_FILE:azp-be-qor-queue-eligibility>")
