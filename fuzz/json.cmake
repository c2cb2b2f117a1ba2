qe_fuzz(json ${CMAKE_CURRENT_LIST_DIR}/json_fuzz.cpp qe_codecs)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Every library that reads or writes JSON with RapidJSON.
  foreach(library qe_codecs qe_host_core qe_host_scenario qe_host_http)
    target_compile_options(${library} PRIVATE
                           "-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/rapidjson_stack.ignorelist")
  endforeach()
endif()
