qe_fuzz(query ${CMAKE_CURRENT_LIST_DIR}/query_fuzz.cpp qe_dispatch)
