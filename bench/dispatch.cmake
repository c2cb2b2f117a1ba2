# One full call through the call entry for an eligibility-shaped handler, beside the work it
# cannot avoid done directly (the two lists parsed, the answer converted to a host object).
qe_bench(dispatch SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatch_bench.cpp LIBS qe_dispatch)
