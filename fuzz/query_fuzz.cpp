// Percent-decoding and query strings from arbitrary bytes, then every query value bound to a
// function with one argument of each kind binding treats differently. Decoding never grows
// the text, encoding then decoding gives the bytes back, and a failed binding carries one of
// the documented messages.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/json.h"
#include "dispatch/arguments.h"

namespace {

using namespace Tarvik;

// The function record and the locations are parallel lists: add pushes to both, so locations[i]
// belongs to arguments[i]. Filling only one of them would shift every later argument to a wrong
// location.
struct Target {
    Target() {
        function.name = "F";
        auto add = [&](const char* name, TypeCode code, ArgumentLocation location) {
            ArgumentRecord argument;
            argument.name = name;
            argument.type.code = code;
            function.arguments.push_back(std::move(argument));
            locations.push_back(location);
        };
        add("b", TypeCode::Bool, ArgumentLocation::Any);
        add("s", TypeCode::String, ArgumentLocation::Any);
        add("v", TypeCode::Vector, ArgumentLocation::Query);
        add("t", TypeCode::Struct, ArgumentLocation::Any);
        add("o", TypeCode::Object, ArgumentLocation::Any);
        add("p", TypeCode::Int32, ArgumentLocation::Path);
    }
    FunctionRecord function;
    std::vector<ArgumentLocation> locations;
};

// Escapes every byte, even letters and digits, so a '%' or '+' in the input cannot reach the
// decoder as syntax. The byte 0x2F gives "%2F": 0x2F >> 4 is 2 and 0x2F & 15 is 15, the 'F'.
std::string percentEncode(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        // A plain char may be negative, and shifting it would then give an index before the start
        // of kHex.
        auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out;
}

// Compares only the start of the message, since what follows the prefix varies with the argument
// name or index.
bool documented(std::string_view message) {
    static const std::string_view kPrefixes[] = {
        "Unknown argument '",
        "Argument '",
        "Expected value for argument '",
        "Index ",
        "Couldn't deserialize MessagePack value for parameter '",
        "Couldn't deserialize JSON value for parameter '",
        "Couldn't deserialize YAML value for parameter '",
        "Nesting depth exceeds the limit of ",
    };
    for (std::string_view prefix : kPrefixes) {
        if (message.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// Aborts rather than using assert, so the check also holds in builds with NDEBUG, and the fuzzer
// sees the abort as a crash and keeps the input.
void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "query fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const Target target;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string decoded = percentDecode(text);
    check(decoded.size() <= text.size(), "decoding grew the text");
    check(percentDecode(percentEncode(text)) == text, "encode then decode changed the bytes");

    TextMap query = parseQueryString(text);
    check(!query.empty(), "a query string has at least one piece");
    // Each '&' adds one piece to the first. "a=1&a=2&b" has three pieces but may give fewer names,
    // as a name can repeat, hence an upper limit and not an equality.
    std::size_t pieces = 1;
    for (char c : text) {
        pieces += c == '&';
    }
    check(query.size() <= pieces, "more names than pieces");

    CallContext context;
    std::vector<BindingProperty> values = initialArgumentValues(target.function);
    bindSources(context, {target.function, target.locations}, values, {}, {}, query);
    if (context.failed()) {
        check(documented(context.message()), "undocumented failure message");
    }
    // Runs after a failed binding too: values left half filled must still respect the limit and be
    // writable as JSON.
    for (const BindingProperty& value : values) {
        // Index paths stop at the budget; a decoded value has at most one element per byte.
        check(!value.is(PropertyKind::Collection) || value.size() <= kMaxIndexPathElements + size,
              "a collection grew past the budget");
        (void)writeJson(value);
    }
    return 0;
}
