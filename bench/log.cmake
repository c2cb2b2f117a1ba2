# The log call: filtered out beside an empty call, and delivered lines with their
# heap allocations counted.
qe_bench(log SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_bench.cpp LIBS qe_diagnostics)
