# MessagePack reader against msgpack-cxx's unpack, on the JSON inputs converted
# at startup (nlohmann::json::to_msgpack). msgpack-cxx is header-only; its
# Boost-based parts are not needed.
find_path(MSGPACK_CXX_INCLUDE_DIR msgpack.hpp REQUIRED)
qe_bench(msgpack SOURCES ${CMAKE_CURRENT_LIST_DIR}/msgpack_bench.cpp
         LIBS qe_codecs nlohmann_json::nlohmann_json)
target_include_directories(qe_bench_msgpack SYSTEM PRIVATE ${MSGPACK_CXX_INCLUDE_DIR})
target_compile_definitions(qe_bench_msgpack PRIVATE MSGPACK_NO_BOOST MSGPACK_DEFAULT_API_VERSION=3)
