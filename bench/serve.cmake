# qe-host serve under keep-alive load on loopback, beside a floor server on the HTTP library's
# own settings answering the same bytes, and beside the same group call made in-process on the
# host thread.
qe_bench(serve SOURCES ${CMAKE_CURRENT_LIST_DIR}/serve_bench.cpp
         LIBS qe_host_http qe_host_scenario qe_host_core qe::httplib)
add_dependencies(qe_bench_serve azp-be-qor-queue-eligibility)
target_compile_definitions(qe_bench_serve PRIVATE
  QE_PLUGIN_PATH="$<TARGET_FILE:azp-be-qor-queue-eligibility>")
