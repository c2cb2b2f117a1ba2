# YAML reader against a bare libyaml event loop and yaml-cpp's node builder.
find_package(yaml-cpp QUIET)
qe_runtime_library(yaml-cpp yaml-cpp)
qe_bench(yaml SOURCES ${CMAKE_CURRENT_LIST_DIR}/yaml_bench.cpp
         LIBS qe_codecs qe::yaml yaml-cpp nlohmann_json::nlohmann_json)
