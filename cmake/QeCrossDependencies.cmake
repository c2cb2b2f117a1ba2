# Dependencies for a target that Debian has no library packages for (win32), kept in
# one prefix inside the build tree that the toolchain's find root then searches:
# - libyaml and GoogleTest: fetched with `apt-get source` (scripts/ensure-packages.sh
#   enables the deb-src entries), cross-built at configure time with this build's
#   toolchain and installed there; a built package is never built again;
# - cpp-httplib: fetched the same way for its single header. Debian's installed
#   httplib.h holds only the declarations of its compiled library; the source's
#   header is the whole library, used header-only on the target;
# - RapidJSON, fast_float and CLI11: header-only, so the host's installed headers are
#   linked in as they are. Adding the host's /usr/include itself would hand the cross
#   compiler glibc's headers.
set(QE_CROSS_DIR "${CMAKE_BINARY_DIR}/cross-dependencies")
set(QE_TARGET_PREFIX "${QE_CROSS_DIR}/prefix")
list(PREPEND CMAKE_FIND_ROOT_PATH "${QE_TARGET_PREFIX}")

# qe_debian_source_fetch(PACKAGE TREE_VARIABLE): the unpacked Debian source tree of
# PACKAGE (patches applied), fetched once.
function(qe_debian_source_fetch package tree_variable)
  set(download "${QE_CROSS_DIR}/src/${package}")
  file(GLOB tree "${download}/*/CMakeLists.txt")
  if(NOT tree)
    message(STATUS "Fetching the Debian sources of ${package}")
    file(REMOVE_RECURSE "${download}")
    file(MAKE_DIRECTORY "${download}")
    execute_process(COMMAND apt-get source -q ${package}
      WORKING_DIRECTORY "${download}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
    file(GLOB tree "${download}/*/CMakeLists.txt")
    if(NOT status EQUAL 0 OR NOT tree)
      message(FATAL_ERROR "apt-get source ${package} failed: ${errors}\n"
        "Source entries are enabled by: source scripts/ensure-packages.sh && ensure_source_entries")
    endif()
  endif()
  list(GET tree 0 tree)
  get_filename_component(tree "${tree}" DIRECTORY)
  set(${tree_variable} "${tree}" PARENT_SCOPE)
endfunction()

# qe_debian_source_build(PACKAGE [CMake options...])
function(qe_debian_source_build package)
  set(stamp "${QE_TARGET_PREFIX}/${package}.built")
  if(EXISTS "${stamp}")
    return()
  endif()
  qe_debian_source_fetch(${package} tree)
  message(STATUS "Cross-building ${package} from ${tree}")
  set(build "${QE_CROSS_DIR}/build/${package}")
  file(REMOVE_RECURSE "${build}")
  foreach(step IN ITEMS configure build install)
    if(step STREQUAL "configure")
      set(command ${CMAKE_COMMAND} -S "${tree}" -B "${build}" -G "${CMAKE_GENERATOR}"
        "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}" -DCMAKE_BUILD_TYPE=Release
        "-DCMAKE_INSTALL_PREFIX=${QE_TARGET_PREFIX}" -DBUILD_SHARED_LIBS=OFF
        -DBUILD_TESTING=OFF ${ARGN})
    elseif(step STREQUAL "build")
      set(command ${CMAKE_COMMAND} --build "${build}" -j 4)
    else()
      set(command ${CMAKE_COMMAND} --install "${build}")
    endif()
    set(log "${QE_CROSS_DIR}/${package}-${step}.log")
    execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_FILE "${log}"
      ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${package}: ${step} failed (output in ${log}):\n${errors}")
    endif()
  endforeach()
  file(TOUCH "${stamp}")
endfunction()

qe_debian_source_build(libyaml)
qe_debian_source_build(googletest -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON)

if(NOT EXISTS "${QE_TARGET_PREFIX}/include/httplib.h")
  qe_debian_source_fetch(cpp-httplib httplib_tree)
  file(COPY "${httplib_tree}/httplib.h" DESTINATION "${QE_TARGET_PREFIX}/include")
endif()

# qe_stage_host_headers(HEADER): links the host's folder holding HEADER (a path
# whose first part is the library's own folder) into the prefix.
function(qe_stage_host_headers header)
  string(REGEX REPLACE "/.*" "" folder "${header}")
  set(staged "${QE_TARGET_PREFIX}/include/${folder}")
  if(EXISTS "${staged}/")
    return()
  endif()
  find_path(host_dir "${header}" NO_CACHE NO_CMAKE_FIND_ROOT_PATH)
  if(NOT host_dir)
    message(FATAL_ERROR "${header} is not installed on the host")
  endif()
  file(MAKE_DIRECTORY "${QE_TARGET_PREFIX}/include")
  file(CREATE_LINK "${host_dir}/${folder}" "${staged}" SYMBOLIC)
endfunction()

qe_stage_host_headers(rapidjson/reader.h)
qe_stage_host_headers(fast_float/fast_float.h)
qe_stage_host_headers(CLI/CLI.hpp)

# CLI11's installed package would name the host's include folder; this one names ours.
set(cli11_config "${QE_TARGET_PREFIX}/lib/cmake/CLI11/CLI11Config.cmake")
if(NOT EXISTS "${cli11_config}")
  file(WRITE "${cli11_config}"
    "if(NOT TARGET CLI11::CLI11)\n"
    "  add_library(CLI11::CLI11 INTERFACE IMPORTED)\n"
    "  set_target_properties(CLI11::CLI11 PROPERTIES\n"
    "    INTERFACE_INCLUDE_DIRECTORIES \"${QE_TARGET_PREFIX}/include\")\n"
    "endif()\n")
endif()
