qe_fuzz(msgpack ${CMAKE_CURRENT_LIST_DIR}/msgpack_fuzz.cpp qe_codecs)
