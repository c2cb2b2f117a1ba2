# Host-object import on trees built from the input.
qe_fuzz(host_object ${CMAKE_CURRENT_LIST_DIR}/host_object_fuzz.cpp qe_binding)
