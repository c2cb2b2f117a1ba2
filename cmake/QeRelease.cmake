# What a shipped build needs beyond compiling: a time that is the last commit's, code in
# sections the linker can drop one by one, and, for Windows, build paths mapped out of the
# binaries, so that two builds of one commit give the same bytes. qe_ship_plugin() adds the
# version resource, the separate debug file and the checks to the plugin DLL.

# QE_SOURCE_DATE_EPOCH (Windows, the shipped target): the last commit's time, or
# SOURCE_DATE_EPOCH when the environment sets it (as for a build from a source archive). Empty
# outside a git checkout without the variable.
set(QE_SOURCE_DATE_EPOCH "")
if(WIN32 AND DEFINED ENV{SOURCE_DATE_EPOCH})
  set(QE_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
elseif(WIN32)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE QE_SOURCE_DATE_EPOCH
      RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --absolute-git-dir
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE git_dir
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT status EQUAL 0)
      set(QE_SOURCE_DATE_EPOCH "")
    endif()
    # Every commit, checkout or merge appends to logs/HEAD: configure again, so the time
    # stamps follow the checkout.
    if(git_dir AND EXISTS "${git_dir}/logs/HEAD")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_dir}/logs/HEAD")
    elseif(git_dir AND EXISTS "${git_dir}/HEAD")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_dir}/HEAD")
    endif()
  endif()
endif()
if(NOT QE_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  set(QE_SOURCE_DATE_EPOCH "")
endif()

# Every function and object in a section of its own, so that --gc-sections (on the plugin
# libraries, runtime/CMakeLists.txt) drops what the plugin never reaches.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffunction-sections>
                      $<$<COMPILE_LANGUAGE:C,CXX>:-fdata-sections>)
endif()

if(WIN32)
  # The shipped target. Debug information (-g changes no code) goes into a file beside the
  # DLL; source and build paths are written relative to the checkout.
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-g>
                      "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=./>")
  file(RELATIVE_PATH binary_in_source "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}")
  if(binary_in_source MATCHES "^\\.\\.")
    add_compile_options(
      "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=./build/>")
  endif()
  # ld and objcopy write a PE time stamp of SOURCE_DATE_EPOCH when it is set, else the moment
  # of the link: the plugin's link and objcopy run with it (qe_ship_plugin), and the package
  # script's objcopy of qe-host.exe. Test programs keep the moment of their link, so that a
  # commit relinks only the DLL.
  if(QE_SOURCE_DATE_EPOCH)
    set(QE_EPOCH_ENV "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${QE_SOURCE_DATE_EPOCH}")
  else()
    set(QE_EPOCH_ENV "")
  endif()
endif()

# qe_ship_plugin(TARGET DESCRIPTION text): on Windows, gives the plugin DLL its version
# resource, moves its debug information into TARGET's file name + ".debug" beside it (tied by
# .gnu_debuglink; the DLL itself is stripped) and registers the tests of what ships.
function(qe_ship_plugin name)
  cmake_parse_arguments(QE "" "DESCRIPTION" "" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  set(QE_PLUGIN_FILE_NAME "${name}.dll")
  set(QE_PLUGIN_NAME "${name}")
  set(QE_PLUGIN_DESCRIPTION "${QE_DESCRIPTION}")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${name}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/packaging/version.rc.in" "${rc}" @ONLY)
  target_sources(${name} PRIVATE "${rc}")

  set_target_properties(${name} PROPERTIES C_LINKER_LAUNCHER "${QE_EPOCH_ENV}"
    CXX_LINKER_LAUNCHER "${QE_EPOCH_ENV}")
  set(dll "$<TARGET_FILE:${name}>")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${QE_EPOCH_ENV} "${CMAKE_OBJCOPY}" --only-keep-debug "${dll}" "${dll}.debug"
    COMMAND ${QE_EPOCH_ENV} "${CMAKE_OBJCOPY}" --strip-all "--add-gnu-debuglink=${dll}.debug"
            "${dll}"
    COMMENT "Stripping ${name}.dll; its debug information goes to ${name}.dll.debug"
    VERBATIM)

  if(QE_BUILD_TESTS)
    find_program(QE_OBJDUMP NAMES ${CMAKE_OBJDUMP} REQUIRED)
    add_test(NAME plugin_release_dll
      COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${QE_OBJDUMP} -DLIBRARY=${dll}
        "-DFORBIDDEN=${PROJECT_SOURCE_DIR};${PROJECT_BINARY_DIR}"
        -DEPOCH=${QE_SOURCE_DATE_EPOCH}
        -P ${PROJECT_SOURCE_DIR}/packaging/check_release_dll.cmake)
  endif()
endfunction()
