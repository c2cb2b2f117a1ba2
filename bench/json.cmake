# JSON reader and writer against RapidJSON (DOM, SAX floor, Writer), nlohmann::json
# and simdjson on the standard inputs.
find_package(simdjson QUIET)
qe_runtime_library(simdjson::simdjson simdjson)
qe_bench(json SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_bench.cpp
         LIBS qe_codecs qe::rapidjson nlohmann_json::nlohmann_json simdjson::simdjson)
