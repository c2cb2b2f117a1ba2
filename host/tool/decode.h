// decode.h — `qe-host decode`: a document read with the project's readers.
//
// Defines: DocumentFormat, parseDocumentFormat, decodeDocument (bytes to a
// value or the reader's message), typedDump (a kind-tagged rendering that tells
// signed, unsigned and float apart) and runDecode, the subcommand itself.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "binding/property.h"
#include "host/input_file.h"

namespace Tarvik::Host {

enum class DocumentFormat { Json, MsgPack, Yaml };

// "json", "msgpack" or "yaml"; nothing for any other text.
std::optional<DocumentFormat> parseDocumentFormat(std::string_view name);

// Reads bytes in the given format. JSON ends at an embedded NUL, as the JSON
// reader does everywhere; MessagePack must use every byte.
BindingResult decodeDocument(DocumentFormat format, std::string_view bytes);

// One line per value, two spaces of indent per level:
//   structure (2 fields)
//     "a": unsigned 1
//     "b": collection (1 element)
//       [0]: float 2.5
std::string typedDump(const BindingProperty& value);

// Reads path, decodes it and prints pretty JSON (or the typed dump) to out.
// Errors go to err; the result is the exit status (0 on success).
// A file larger than maxBytes is refused unread.
int runDecode(DocumentFormat format, const std::string& path, bool typed, std::ostream& out,
              std::ostream& err, std::size_t maxBytes = kDefaultMaxInputBytes);

}  // namespace Tarvik::Host
