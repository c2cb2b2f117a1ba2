# CPack's External script for the Windows package (cmake/QePackage.cmake sets the CPACK_QE_*
# variables). The stage holds what the install rules name; this strips qe-host.exe, writes
# INTEGRATING.md from what the DLL really exports and imports, then SHA256SUMS, then the zip.
cmake_policy(VERSION 3.25)
set(stage "${CPACK_TEMPORARY_DIRECTORY}")
set(zip "${CPACK_TEMPORARY_DIRECTORY}/../${CPACK_PACKAGE_FILE_NAME}.zip")
get_filename_component(zip "${zip}" ABSOLUTE)
if(CPACK_QE_SOURCE_DATE_EPOCH)
  # objcopy writes the PE time stamp from it, as the link did.
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_QE_SOURCE_DATE_EPOCH}")
endif()

set(dll "${stage}/${CPACK_QE_PLUGIN_FILE}")
foreach(file IN ITEMS "${dll}" "${dll}.debug" "${stage}/${CPACK_QE_HOST_FILE}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is not staged: build the win32 preset first "
      "(cmake --build --preset win32)")
  endif()
endforeach()
execute_process(COMMAND "${CPACK_QE_OBJCOPY}" --strip-all "${stage}/${CPACK_QE_HOST_FILE}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "stripping ${CPACK_QE_HOST_FILE} failed")
endif()

# The export and import tables, as the core's loader sees them.
execute_process(COMMAND "${CPACK_QE_OBJDUMP}" -p "${dll}" OUTPUT_VARIABLE listing
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CPACK_QE_OBJDUMP} -p ${dll} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${listing}")
list(TRANSFORM imports REPLACE "^DLL Name: " "")
list(SORT imports CASE INSENSITIVE)
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t[^\n]*\n)*" exports "${listing}")
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" exports "${exports}")
list(TRANSFORM exports REPLACE "^\t\\[ *[0-9]+\\] " "")
if(NOT exports STREQUAL CPACK_QE_ENTRY)
  message(FATAL_ERROR "${dll} exports [${exports}], expected only ${CPACK_QE_ENTRY}")
endif()
set(QE_IMPORTS "")
foreach(import IN LISTS imports)
  string(APPEND QE_IMPORTS "- `${import}`\n")
endforeach()
set(QE_ENTRY "${CPACK_QE_ENTRY}")
set(QE_VERSION "${CPACK_PACKAGE_VERSION}")
string(REGEX MATCH "^[0-9]+" QE_VERSION_MAJOR "${QE_VERSION}")
set(QE_PLUGIN_FILE "${CPACK_QE_PLUGIN_FILE}")
set(QE_PACKAGE "${CPACK_PACKAGE_FILE_NAME}")
configure_file("${CPACK_QE_SOURCE_DIR}/packaging/INTEGRATING.md.in" "${stage}/INTEGRATING.md"
  @ONLY NEWLINE_STYLE UNIX)

# SHA256SUMS: every other file, in the order of the zip, as `sha256sum -c` reads it.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*")
list(REMOVE_ITEM files SHA256SUMS)
list(SORT files)
set(sums "")
foreach(file IN LISTS files)
  file(SHA256 "${stage}/${file}" hash)
  string(APPEND sums "${hash}  ${file}\n")
endforeach()
file(WRITE "${stage}/SHA256SUMS" "${sums}")

execute_process(COMMAND "${CPACK_QE_PYTHON3}" "${CPACK_QE_SOURCE_DIR}/packaging/write_zip.py"
    "${zip}" "${stage}" "${CPACK_PACKAGE_FILE_NAME}" "${CPACK_QE_SOURCE_DATE_EPOCH}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "writing ${zip} failed")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${zip}")
