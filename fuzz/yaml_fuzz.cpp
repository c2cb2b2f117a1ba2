// Feeds arbitrary bytes to the YAML reader: it must answer with a value or a
// message, never crash, leak or run away on aliases or nesting.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codecs/yaml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // A small alias budget keeps expansion-heavy inputs fast to refuse.
    Tarvik::BindingResult result = Tarvik::readYaml(text, 10000);
    (void)result;
    return 0;
}
