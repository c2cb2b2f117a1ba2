qe_fuzz(yaml ${CMAKE_CURRENT_LIST_DIR}/yaml_fuzz.cpp qe_codecs)
