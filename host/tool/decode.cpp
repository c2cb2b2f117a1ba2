#include "host/tool/decode.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "codecs/json.h"
#include "codecs/msgpack.h"
#include "codecs/yaml.h"
#include "host/input_file.h"

namespace Tarvik::Host {
namespace {

// Escapes quotes, backslashes and control characters so that a string or field name stays on one
// line of the dump. Bytes from 0x80 up pass through unchanged, which keeps UTF-8 text intact.
void appendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (char c : text) {
        // Where char is signed, a UTF-8 byte would be negative and pass the < 0x20 test below; the
        // unsigned copy prevents that.
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\r':
                out.append("\\r");
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04X", byte);
                    out.append(escape);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Appends the value without a leading indent or a final newline; indent is the column of the line
// it starts on. Children begin on new lines at indent + 2, so a field of the root sits at 2 and an
// element inside that field at 4.
void dumpValue(const BindingProperty& value, std::size_t indent, std::string& out) {
    switch (value.kind()) {
        case PropertyKind::Empty:
            out.append("empty");
            break;
        case PropertyKind::Bool:
            out.append(value.asBool() ? "bool true" : "bool false");
            break;
        case PropertyKind::Signed:
            out.append("signed ").append(std::to_string(value.asSigned()));
            break;
        case PropertyKind::Unsigned:
            out.append("unsigned ").append(std::to_string(value.asUnsigned()));
            break;
        case PropertyKind::Float: {
            char buffer[64];
            // to_chars gives the shortest text that reads back as the same number and writes no
            // NUL, so the end pointer must bound the append.
            auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.asFloat());
            out.append("float ").append(buffer, ec == std::errc() ? end : buffer);
            break;
        }
        case PropertyKind::String:
            out.append("string ");
            appendQuoted(out, value.asString());
            break;
        case PropertyKind::Blob: {
            std::span<const uint8_t> bytes = value.asBlob();
            out.append("blob (").append(counted(bytes.size(), "byte", "bytes")).append(")");
            for (uint8_t byte : bytes) {
                // Exactly a space, two hex digits and the NUL.
                char hex[4];
                std::snprintf(hex, sizeof hex, " %02X", byte);
                out.append(hex);
            }
            break;
        }
        case PropertyKind::Enum:
            out.append("enum ").append(std::to_string(value.asEnum().number));
            break;
        case PropertyKind::Collection: {
            auto elements = value.elements();
            out.append("collection (").append(counted(elements.size(), "element", "elements"));
            out.append(")");
            for (std::size_t i = 0; i < elements.size(); ++i) {
                out.append("\n").append(indent + 2, ' ');
                out.append("[").append(std::to_string(i)).append("]: ");
                dumpValue(elements[i], indent + 2, out);
            }
            break;
        }
        case PropertyKind::Structure: {
            auto fields = value.fields();
            out.append("structure (").append(counted(fields.size(), "field", "fields")).append(")");
            for (auto [name, field] : fields) {
                out.append("\n").append(indent + 2, ' ');
                appendQuoted(out, name.text());
                out.append(": ");
                dumpValue(field, indent + 2, out);
            }
            break;
        }
    }
}

}  // namespace

std::optional<DocumentFormat> parseDocumentFormat(std::string_view name) {
    if (name == "json") {
        return DocumentFormat::Json;
    }
    if (name == "msgpack") {
        return DocumentFormat::MsgPack;
    }
    if (name == "yaml") {
        return DocumentFormat::Yaml;
    }
    return std::nullopt;
}

BindingResult decodeDocument(DocumentFormat format, std::string_view bytes) {
    switch (format) {
        case DocumentFormat::Json:
            // The reader gets an owned string, since a string_view need not end with a NUL.
            return readJson(std::string(bytes));
        case DocumentFormat::Yaml:
            return readYaml(bytes);
        case DocumentFormat::MsgPack: {
            std::size_t stop = 0;
            BindingResult result = readMsgPack(bytes.data(), bytes.size(), stop);
            // The reader stops after one complete value. With 3 bytes of input and stop at 1, two
            // bytes are left over and the result turns into an error; an earlier reader error is
            // kept as it is.
            if (result.ok() && stop < bytes.size()) {
                result.setError("Extra MessagePack data after the value: it ends at byte " +
                                std::to_string(stop) + " of " + std::to_string(bytes.size()));
            }
            return result;
        }
    }
    // Reached only when format holds a number outside the enumerators.
    BindingResult unknown;
    unknown.setError("Unknown document format");
    return unknown;
}

std::string typedDump(const BindingProperty& value) {
    std::string out;
    dumpValue(value, 0, out);
    return out;
}

int runDecode(DocumentFormat format, const std::string& path, bool typed, std::ostream& out,
              std::ostream& err, std::size_t maxBytes) {
    std::string bytes;
    std::string error;
    if (!readInputFile(path, maxBytes, bytes, error)) {
        err << "qe-host decode: " << error << "\n";
        return 1;
    }
    BindingResult result = decodeDocument(format, bytes);
    if (result.failed()) {
        err << result.errorMessage() << "\n";
        return 1;
    }
    if (typed) {
        out << typedDump(result.value()) << "\n";
    } else if (result.value().isEmpty()) {
        out << "null\n";
    } else {
        out << writeJson(result.value(), nullptr, "\n") << "\n";
    }
    return 0;
}

}  // namespace Tarvik::Host
