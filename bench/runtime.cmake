# The runtime's services against a fake core: a delivered resource event reaching a typed
# watch, a streamed 1 MB answer body, and an await that completes after one yield.
qe_bench(runtime SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_bench.cpp LIBS qe_runtime)
