// json.h — JSON text to value trees and back.
//
// Defines: readJson (text to a BindingResult) and writeJson (a value to compact
// or pretty text). Tokenising, number parsing and formatting, escaping and
// indentation are RapidJSON's; this codec fixes how its events map onto value
// kinds and back, and how errors read.
//
// Reading maps non-negative integers to Unsigned, negative ones to Signed and
// every other number to Float, correctly rounded (a number beyond the largest
// double is refused as too big); null stores nothing, so the target keeps what
// it held; a repeated member name addresses the same field again. An empty or
// all-whitespace text is an Empty success. Errors read
// "Error: <RapidJSON's English text> at offset <byte offset>.", and so does
// input nested deeper than kMaxNestingDepth.
//
// Writing walks structures in key order, writes blobs as standard Base64,
// enums by their registered name when a registry knows it (else the number),
// zero as 0.0 and non-finite floats as null.
#pragma once

#include <string>

#include "binding/property.h"

namespace Tarvik {

class TypeRegistry;

// Reads a NUL-terminated text; an embedded NUL ends the input. A null pointer
// reads as the empty text.
BindingResult readJson(const char* text);
// Reads the text through its C string, so it too ends at an embedded NUL.
BindingResult readJson(const std::string& text);

// Writes value as JSON. registry, when given, names enum values. A null or empty
// lineBreak selects the compact form; any other text selects the pretty form
// (4-space indents) with that text as its line break. An Empty root gives "".
std::string writeJson(const BindingProperty& value, const TypeRegistry* registry = nullptr,
                      const char* lineBreak = nullptr);

}  // namespace Tarvik
