# v1 eligibility through the plugin's call entry, the plugin loaded by the reference host,
# beside the same reads made directly through the same host (requests plus conversions).
qe_bench(eligibility SOURCES ${CMAKE_CURRENT_LIST_DIR}/eligibility_bench.cpp
  LIBS qe_eligibility qe_host_core)
add_dependencies(qe_bench_eligibility azp-be-qor-queue-eligibility)
target_compile_definitions(qe_bench_eligibility PRIVATE
  QE_PLUGIN_PATH="$<TARGET_FILE:azp-be-qor-queue-eligibility>")
