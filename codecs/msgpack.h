// msgpack.h — MessagePack bytes to value trees.
//
// Defines: readMsgPack, the decoder of request bodies sent as
// "application/x-msgpack". It descends recursively, one call level per open
// container (at most kMaxNestingDepth); there is no writer.
//
// Positive fixints and int 8..64 give Signed, uint 8..64 give Unsigned, float 32
// and 64 give Float, str gives String, bin gives Blob, nil stores nothing (the
// target keeps its content). Map keys must be strings and select fields by name
// (cut at a NUL); a repeated key addresses the same field again. Reading stops
// as soon as the root value is complete, and input that ends inside open
// containers keeps what was read. Extension types and the reserved byte fail,
// as do truncated numbers, strings and bins, and nesting deeper than
// kMaxNestingDepth.
#pragma once

#include <cstddef>
#include <cstdint>

#include "binding/property.h"

namespace Tarvik {

// Decodes size bytes at data. stopPosition receives the offset where reading
// stopped; a value shorter than the buffer leaves it below size (the caller
// decides whether trailing bytes are an error).
BindingResult readMsgPack(const void* data, std::size_t size, std::size_t& stopPosition);
BindingResult readMsgPack(const void* data, std::size_t size);

}  // namespace Tarvik
