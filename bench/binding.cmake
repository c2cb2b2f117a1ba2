# Native records to value trees and back, beside nlohmann::json built from the same records.
qe_bench(binding SOURCES ${CMAKE_CURRENT_LIST_DIR}/binding_bench.cpp
         LIBS qe_binding nlohmann_json::nlohmann_json)
