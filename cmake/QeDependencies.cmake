# Installed system libraries: RapidJSON and fast_float (headers only) and libyaml.
if(QE_CROSS_DEPENDENCIES)
  include(QeCrossDependencies)
endif()
find_package(Threads REQUIRED)

find_path(RAPIDJSON_INCLUDE_DIR rapidjson/reader.h REQUIRED)
add_library(qe::rapidjson INTERFACE IMPORTED)
target_include_directories(qe::rapidjson INTERFACE ${RAPIDJSON_INCLUDE_DIR})

# Correctly rounded decimal-to-double conversion for the JSON reader.
find_path(FAST_FLOAT_INCLUDE_DIR fast_float/fast_float.h REQUIRED)
add_library(qe::fast_float INTERFACE IMPORTED)
target_include_directories(qe::fast_float INTERFACE ${FAST_FLOAT_INCLUDE_DIR})

find_path(YAML_INCLUDE_DIR yaml.h REQUIRED)
find_library(YAML_LIBRARY NAMES yaml REQUIRED)
add_library(qe::yaml UNKNOWN IMPORTED)
set_target_properties(qe::yaml PROPERTIES IMPORTED_LOCATION ${YAML_LIBRARY}
                      INTERFACE_INCLUDE_DIRECTORIES ${YAML_INCLUDE_DIR})
# On Windows yaml.h declares its functions dllimport unless told the library is static.
if(WIN32 AND NOT YAML_LIBRARY MATCHES "\\.dll\\.a$")
  set_target_properties(qe::yaml PROPERTIES INTERFACE_COMPILE_DEFINITIONS YAML_DECLARE_STATIC)
endif()

if(QE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
