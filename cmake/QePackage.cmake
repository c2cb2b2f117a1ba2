# The Windows package: after the win32 build, `cpack --preset win32` writes
# azp-be-qor-queue-eligibility-<version>-win32.zip into build/win32. CPack stages what the
# install rules name (the DLL and its debug file, the boundary header, qe-host.exe, the
# examples); packaging/package.cmake then writes INTEGRATING.md and SHA256SUMS into the stage
# and the zip itself, entries in a fixed order with the last commit's time, so that two builds
# of one commit give the same bytes.
set(plugin azp-be-qor-queue-eligibility)
install(FILES "$<TARGET_FILE:${plugin}>.debug" DESTINATION .)
install(PROGRAMS "$<TARGET_FILE:qe-host>" DESTINATION .)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples/" DESTINATION examples)

find_program(QE_PYTHON3 NAMES python3 REQUIRED)
set(CPACK_GENERATOR External)
set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_SYSTEM_NAME win32)
set(qe_package "${PROJECT_NAME}-${PROJECT_VERSION}-win32")
set(CPACK_PACKAGE_FILE_NAME "${qe_package}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_REQUESTED_VERSIONS "1.0")
set(CPACK_EXTERNAL_PACKAGE_SCRIPT "${PROJECT_SOURCE_DIR}/packaging/package.cmake")
# Read by packaging/package.cmake.
set(CPACK_QE_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_QE_PLUGIN_FILE "${plugin}.dll")
set(CPACK_QE_HOST_FILE "qe-host.exe")
set(CPACK_QE_ENTRY load_qor_queue_eligibility)
set(CPACK_QE_SOURCE_DATE_EPOCH "${QE_SOURCE_DATE_EPOCH}")
set(CPACK_QE_OBJDUMP "${CMAKE_OBJDUMP}")
set(CPACK_QE_OBJCOPY "${CMAKE_OBJCOPY}")
set(CPACK_QE_PYTHON3 "${QE_PYTHON3}")
include(CPack)

if(QE_BUILD_TESTS)
  add_test(NAME package_win32_zip
    COMMAND ${CMAKE_COMMAND} -DCPACK=${CMAKE_CPACK_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DBINARY_DIR=${PROJECT_BINARY_DIR} -DPACKAGE=${qe_package}
      -DPLUGIN=$<TARGET_FILE:${plugin}> -DENTRY=load_qor_queue_eligibility
      -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/packaging/check_package.cmake)
endif()
