# A large scenario file read, checked and staged by the reference host, with the built plugin
# started on it: the peak memory it costs per byte of the file.
qe_bench(scenario SOURCES ${CMAKE_CURRENT_LIST_DIR}/scenario_bench.cpp LIBS qe_host_scenario)
add_dependencies(qe_bench_scenario azp-be-qor-queue-eligibility)
target_compile_definitions(qe_bench_scenario PRIVATE
  QE_PLUGIN_PATH="$<TARGET_FILE:azp-be-qor-queue-eligibility>")
