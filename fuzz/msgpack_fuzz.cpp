// Decodes arbitrary bytes as MessagePack. The stop position never passes the
// input, a failure carries one of the reader's messages, a decoded root cut
// short by one byte fails, and a decoded tree (blobs included) can be written
// as JSON, its structures' names in order.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codecs/json.h"
#include "codecs/msgpack.h"
#include "fuzz/tree_order.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::size_t stop = 0;
    Tarvik::BindingResult result = Tarvik::readMsgPack(data, size, stop);
    if (stop > size) {
        std::abort();
    }
    if (!result.ok()) {
        if (result.errorMessage().substr(0, 24) != "Invalid MessagePack data") {
            std::abort();
        }
        return 0;
    }
    // Every byte of an item is needed: a complete root without its last byte
    // is truncated somewhere, which must fail rather than read as less.
    if (stop > 1) {
        std::size_t shortStop = 0;
        if (Tarvik::readMsgPack(data, stop - 1, shortStop).ok()) {
            std::abort();
        }
    }
    if (!QeFuzz::fieldsInOrder(result.value())) {
        std::abort();
    }
    const std::string json = Tarvik::writeJson(result.value());
    if (result.value().isEmpty() != json.empty()) {
        std::abort();
    }
    return 0;
}
