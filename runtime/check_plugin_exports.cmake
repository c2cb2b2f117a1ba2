# cmake -DNM=nm -DLIBRARY=lib.so -DENTRY=symbol -P check_plugin_exports.cmake
# Fails unless the library's dynamic symbol table defines exactly ENTRY.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(symbols "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] +([^ ]+)$")
    list(APPEND symbols "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT symbols STREQUAL "${ENTRY}")
  message(FATAL_ERROR "${LIBRARY} exports [${symbols}], expected only [${ENTRY}]")
endif()
message(STATUS "${LIBRARY} exports only ${ENTRY}")
