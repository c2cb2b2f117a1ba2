#include "codecs/json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "binding/type_registry.h"

namespace Tarvik {
namespace {

// ---------------------------------------------------------------------------
// Reading

// Text up to the first NUL: a decoded \u0000 ends a string or member name, as
// it would for any C caller reading the interned text.
std::string_view cText(const char* text, rapidjson::SizeType length) noexcept {
    const void* nul = std::memchr(text, 0, length);
    return {text, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : length};
}

struct NumberText {
    PropertyKind kind;   // Unsigned, Signed or Float
    uint64_t magnitude;  // the integer's absolute value
};

// Splits number text that RapidJSON has already validated.
NumberText classifyNumber(const char* text, std::size_t length) noexcept {
    const bool minus = text[0] == '-';
    uint64_t magnitude = 0;
    for (std::size_t i = minus ? 1 : 0; i < length; ++i) {
        const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
        if (digit > 9) {
            return {PropertyKind::Float, 0};  // fraction or exponent
        }
        if (magnitude > (UINT64_MAX - digit) / 10) {
            return {PropertyKind::Float, 0};
        }
        magnitude = magnitude * 10 + digit;
    }
    if (!minus) {
        return {PropertyKind::Unsigned, magnitude};
    }
    if (magnitude > uint64_t{1} << 63) {
        return {PropertyKind::Float, 0};
    }
    return {PropertyKind::Signed, magnitude};
}

// The decimal exponent of the first significant digit (saturated), to tell an
// overflow from an underflow: 1.5e308 gives 308, 0.015e-330 gives -332.
long scientificExponent(const char* text, std::size_t length) noexcept {
    constexpr long kSaturation = 1000000;
    std::size_t i = text[0] == '-' ? 1 : 0;
    long integerDigits = 0;  // from the first significant one
    long fractionZeros = 0;  // zeros after the point before the first significant digit
    bool significant = false;
    bool fraction = false;
    for (; i < length && text[i] != 'e' && text[i] != 'E'; ++i) {
        if (text[i] == '.') {
            fraction = true;
        } else if (!fraction) {
            significant = significant || text[i] != '0';
            integerDigits += significant && integerDigits < kSaturation ? 1 : 0;
        } else if (!significant) {
            significant = text[i] != '0';
            fractionZeros += significant || fractionZeros >= kSaturation ? 0 : 1;
        }
    }
    long exponent = 0;
    if (i < length) {
        ++i;
        const bool negative = text[i] == '-';
        i += (text[i] == '-' || text[i] == '+') ? 1 : 0;
        for (; i < length; ++i) {
            exponent = exponent < kSaturation ? exponent * 10 + (text[i] - '0') : exponent;
        }
        exponent = negative ? -exponent : exponent;
    }
    return (integerDigits > 0 ? integerDigits - 1 : -(fractionZeros + 1)) + exponent;
}

// Correctly rounded and locale-independent. An underflow reads as a zero of
// the same sign; an overflow is refused, as RapidJSON refuses most of them.
bool parseDouble(const char* text, std::size_t length, double& value) noexcept {
    const std::from_chars_result parsed = std::from_chars(text, text + length, value);
    if (parsed.ec == std::errc()) {
        return true;
    }
    if (scientificExponent(text, length) > 0) {
        return false;
    }
    value = text[0] == '-' ? -0.0 : 0.0;
    return true;
}

// RapidJSON SAX handler that builds the tree as events arrive. The open
// containers live in a fixed array: the depth limit bounds it, and pointers to
// them stay valid because a container's parent only grows after it closes.
class TreeBuilder {
public:
    using Ch = char;

    explicit TreeBuilder(BindingProperty& root) noexcept : target_(&root) {}

    bool depthExceeded() const noexcept { return depthExceeded_; }
    bool numberTooBig() const noexcept { return numberTooBig_; }

    bool Null() {
        (void)slot();
        return true;
    }
    bool Bool(bool value) {
        slot().setBool(value);
        return true;
    }
    // Numbers arrive as their validated text (kParseNumbersAsStringsFlag):
    // RapidJSON's own double conversion without its full-precision mode is off
    // by an ulp for many 16- and 17-digit numbers, so what this codec writes
    // would not read back equal. The integer split is RapidJSON's: non-negative
    // integers up to 2^64 - 1 are Unsigned, negative ones down to -2^63 Signed.
    bool RawNumber(const Ch* text, rapidjson::SizeType length, bool) {
        const NumberText number = classifyNumber(text, length);
        switch (number.kind) {
            case PropertyKind::Unsigned:
                slot().setUnsigned(number.magnitude);
                return true;
            case PropertyKind::Signed:
                // -(2^63) has no positive counterpart; wrap through unsigned.
                slot().setSigned(static_cast<int64_t>(0 - number.magnitude));
                return true;
            default:
                break;
        }
        double value = 0.0;
        if (!parseDouble(text, length, value)) {
            numberTooBig_ = true;
            return false;
        }
        slot().setFloat(value);
        return true;
    }
    // Only reached without kParseNumbersAsStringsFlag, which this reader always sets.
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }
    bool String(const Ch* text, rapidjson::SizeType length, bool) {
        slot().setString(cText(text, length));
        return true;
    }
    bool StartObject() { return open(slot().makeStructure()); }
    bool Key(const Ch* text, rapidjson::SizeType length, bool) {
        target_ = &open_[depth_ - 1]->field(cText(text, length));
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        --depth_;
        return true;
    }
    bool StartArray() { return open(slot().makeCollection()); }
    bool EndArray(rapidjson::SizeType) {
        --depth_;
        return true;
    }

private:
    // The value the next event writes: a new element inside a collection,
    // otherwise the root or the field the last member name selected.
    BindingProperty& slot() {
        if (depth_ != 0) {
            BindingProperty* innermost = open_[depth_ - 1];
            if (innermost->is(PropertyKind::Collection)) {
                return innermost->append();
            }
        }
        return *target_;
    }

    bool open(BindingProperty& container) noexcept {
        if (depth_ == kMaxNestingDepth) {
            depthExceeded_ = true;
            return false;
        }
        open_[depth_++] = &container;
        return true;
    }

    BindingProperty* target_;
    std::size_t depth_ = 0;
    bool depthExceeded_ = false;
    bool numberTooBig_ = false;
    BindingProperty* open_[kMaxNestingDepth];
};

std::string errorText(std::string_view what, std::size_t offset) {
    std::string message = "Error: ";
    message.append(what);
    message.append(" at offset ");
    message.append(std::to_string(offset));
    message.push_back('.');
    return message;
}

// ---------------------------------------------------------------------------
// Writing

// The registered name of an enum value, or null when none is known.
const char* enumeratorNameFor(const TypeRegistry* registry, const EnumValue& value) {
    if (registry == nullptr || value.type == nullptr) {
        return nullptr;
    }
    return registry->enumeratorName(*value.type, value.number);
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void appendBase64(std::string& out, const uint8_t* bytes, std::size_t size) {
    out.clear();
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t triple =
            (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | uint32_t{bytes[i + 2]};
        out.push_back(kBase64Alphabet[(triple >> 18) & 0x3F]);
        out.push_back(kBase64Alphabet[(triple >> 12) & 0x3F]);
        out.push_back(kBase64Alphabet[(triple >> 6) & 0x3F]);
        out.push_back(kBase64Alphabet[triple & 0x3F]);
    }
    if (i < size) {
        const bool two = i + 1 < size;
        const uint32_t triple =
            (uint32_t{bytes[i]} << 16) | (two ? uint32_t{bytes[i + 1]} << 8 : 0);
        out.push_back(kBase64Alphabet[(triple >> 18) & 0x3F]);
        out.push_back(kBase64Alphabet[(triple >> 12) & 0x3F]);
        out.push_back(two ? kBase64Alphabet[(triple >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
}

// Drives a RapidJSON writer from the value walk; one token per scalar.
template <typename Writer>
class JsonEmitter final : public PropertyVisitor {
public:
    JsonEmitter(Writer& writer, const TypeRegistry* registry)
        : writer_(writer), registry_(registry) {}

    bool visitNull() override { return writer_.Null(); }
    bool visitBool(bool value) override { return writer_.Bool(value); }
    bool visitSigned(int64_t value) override { return writer_.Int64(value); }
    bool visitUnsigned(uint64_t value) override { return writer_.Uint64(value); }
    // RapidJSON refuses non-finite numbers only after writing the separator,
    // which would leave invalid text; null keeps the document readable.
    bool visitFloat(double value) override {
        return std::isfinite(value) ? writer_.Double(value) : writer_.Null();
    }
    bool visitString(const InternedString& text) override {
        return writer_.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
    }
    bool visitBlob(const std::vector<uint8_t>& bytes) override {
        appendBase64(scratch_, bytes.data(), bytes.size());
        return writer_.String(scratch_.data(), static_cast<rapidjson::SizeType>(scratch_.size()));
    }
    bool visitEnum(const EnumValue& value) override {
        if (const char* name = enumeratorNameFor(registry_, value)) {
            return writer_.String(name);
        }
        return writer_.Int64(value.number);
    }
    bool startCollection(std::size_t) override { return writer_.StartArray(); }
    bool endCollection() override { return writer_.EndArray(); }
    bool startStructure(std::size_t) override { return writer_.StartObject(); }
    bool key(const InternedString& name) override {
        return writer_.Key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
    }
    bool endStructure() override { return writer_.EndObject(); }

private:
    Writer& writer_;
    const TypeRegistry* registry_;
    std::string scratch_;
};

template <typename Writer>
void emit(rapidjson::StringBuffer& buffer, const BindingProperty& value,
          const TypeRegistry* registry) {
    Writer writer(buffer);
    JsonEmitter<Writer> emitter(writer, registry);
    value.visit(emitter);
}

}  // namespace

BindingResult readJson(const char* text) {
    BindingResult result;
    if (text == nullptr) {
        return result;
    }
    const char* start = text;
    while (*start == ' ' || *start == '\n' || *start == '\r' || *start == '\t') {
        ++start;
    }
    if (*start == '\0') {
        return result;
    }

    TreeBuilder builder(result.value());
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text);
    const rapidjson::ParseResult parsed =
        reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, builder);
    if (!parsed.IsError()) {
        return result;
    }
    if (parsed.Code() == rapidjson::kParseErrorTermination && builder.depthExceeded()) {
        // RapidJSON stops just past the bracket that went one level too deep.
        result.setError(errorText(nestingDepthMessage(), parsed.Offset() - 1));
    } else if (parsed.Code() == rapidjson::kParseErrorTermination && builder.numberTooBig()) {
        // The offset is the number's start, where RapidJSON reports its own.
        result.setError(errorText(rapidjson::GetParseError_En(rapidjson::kParseErrorNumberTooBig),
                                  parsed.Offset()));
    } else {
        result.setError(errorText(rapidjson::GetParseError_En(parsed.Code()), parsed.Offset()));
    }
    return result;
}

BindingResult readJson(const std::string& text) {
    return readJson(text.c_str());
}

std::string writeJson(const BindingProperty& value, const TypeRegistry* registry,
                      const char* lineBreak) {
    if (value.isEmpty()) {
        return {};
    }
    rapidjson::StringBuffer buffer;
    if (lineBreak == nullptr || *lineBreak == '\0') {
        emit<rapidjson::Writer<rapidjson::StringBuffer>>(buffer, value, registry);
        return std::string(buffer.GetString(), buffer.GetSize());
    }
    emit<rapidjson::PrettyWriter<rapidjson::StringBuffer>>(buffer, value, registry);
    const std::string_view pretty(buffer.GetString(), buffer.GetSize());
    if (std::strcmp(lineBreak, "\n") == 0) {
        return std::string(pretty);
    }
    // Strings never hold a raw line feed (the writer escapes it), so every one
    // left is a line break of the layout.
    const std::string_view replacement(lineBreak);
    std::string out;
    out.reserve(pretty.size() + pretty.size() / 8 * replacement.size());
    for (char c : pretty) {
        if (c == '\n') {
            out.append(replacement);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace Tarvik
