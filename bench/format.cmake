# The positional formatter beside snprintf of the equivalent printf format.
qe_bench(format SOURCES ${CMAKE_CURRENT_LIST_DIR}/format_bench.cpp LIBS qe_diagnostics)
