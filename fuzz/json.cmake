qe_fuzz(json ${CMAKE_CURRENT_LIST_DIR}/json_fuzz.cpp qe_codecs)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(qe_codecs PRIVATE
                         "-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/rapidjson_stack.ignorelist")
endif()
