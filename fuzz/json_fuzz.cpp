// Reads arbitrary text as JSON. Whatever reads successfully must write, compact
// and pretty, and read back to an equal tree; a failure must carry the
// "Error: ... at offset N." form. Every structure read keeps its names in order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codecs/json.h"
#include "fuzz/tree_order.h"

namespace {

using Tarvik::BindingProperty;
using Tarvik::PropertyKind;

// Equality as a reader sees it: minus zero reads as Signed 0 but is written 0,
// which reads back as Unsigned 0.
bool sameTree(const BindingProperty& a, const BindingProperty& b) {
    if (a.kind() != b.kind()) {
        return a.asSigned(1) == 0 && b.asUnsigned(1) == 0 && a.is(PropertyKind::Signed) &&
               b.is(PropertyKind::Unsigned);
    }
    if (a.is(PropertyKind::Collection)) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!sameTree(a.element(i), b.element(i))) {
                return false;
            }
        }
        return true;
    }
    if (a.is(PropertyKind::Structure)) {
        if (a.size() != b.size()) {
            return false;
        }
        auto other = b.fields().begin();
        for (auto [name, value] : a.fields()) {
            auto [otherName, otherValue] = *other;
            if (name.text() != otherName.text() || !sameTree(value, otherValue)) {
                return false;
            }
            ++other;
        }
        return true;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Tarvik::BindingResult result = Tarvik::readJson(text);
    if (!result.ok()) {
        const std::string_view message = result.errorMessage();
        if (message.substr(0, 7) != "Error: " || message.find(" at offset ") == message.npos) {
            std::abort();
        }
        return 0;
    }
    if (!QeFuzz::fieldsInOrder(result.value())) {
        std::abort();
    }
    for (const char* lineBreak : {static_cast<const char*>(nullptr), "\n", "\r\n"}) {
        const std::string written = Tarvik::writeJson(result.value(), nullptr, lineBreak);
        Tarvik::BindingResult again = Tarvik::readJson(written);
        if (!again.ok() || !sameTree(result.value(), again.value())) {
            std::abort();
        }
    }
    return 0;
}
