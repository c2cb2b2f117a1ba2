# Connections to the served host: the real HTTP server on loopback, the built plugin behind it.
qe_fuzz(serve_request ${CMAKE_CURRENT_LIST_DIR}/serve_request_fuzz.cpp qe_host_http)
add_dependencies(fuzz_serve_request azp-be-qor-queue-eligibility)
target_compile_definitions(fuzz_serve_request PRIVATE
  QE_PLUGIN_PATH="$<TARGET_FILE:azp-be-qor-queue-eligibility>")
