// items.h — a document's items recorded once in input order, and their replay.
//
// Defines: Item (one value, member name or container start; texts point into
// whatever recorded them), replay() into our value tree through the same calls
// the readers make, and replaySax() into a SAX handler (RapidJSON's document
// is one). Replaying measures what building a tree costs without any decoding.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "binding/property.h"

namespace Bench {

struct Item {
    enum Kind : uint8_t { kNil, kBool, kSigned, kUnsigned, kFloat, kString, kKey, kMap, kArray };
    Kind kind;
    uint32_t count;  // members of a map, elements of an array
    std::string_view text;
    uint64_t bits;
};

// Returns the item after the value that starts at item.
inline const Item* replay(const Item* item, Tarvik::BindingProperty& target) {
    switch (item->kind) {
        case Item::kNil:
            return item + 1;
        case Item::kBool:
            target.setBool(item->bits != 0);
            return item + 1;
        case Item::kSigned:
            target.setSigned(static_cast<int64_t>(item->bits));
            return item + 1;
        case Item::kUnsigned:
            target.setUnsigned(item->bits);
            return item + 1;
        case Item::kFloat:
            target.setFloat(std::bit_cast<double>(item->bits));
            return item + 1;
        case Item::kString:
            target.setString(item->text);
            return item + 1;
        case Item::kArray: {
            Tarvik::BindingProperty& collection = target.makeCollection(item->count);
            const uint32_t count = item->count;
            ++item;
            for (uint32_t i = 0; i < count; ++i) {
                item = replay(item, collection.appendElement());
            }
            return item;
        }
        case Item::kMap: {
            Tarvik::BindingProperty& structure =
                target.makeStructure(item->count > 1 ? item->count : 0);
            const uint32_t count = item->count;
            ++item;
            for (uint32_t i = 0; i < count; ++i) {
                Tarvik::BindingProperty& value = structure.field(item->text);
                item = replay(item + 1, value);
            }
            return item;
        }
        case Item::kKey:
            break;
    }
    std::abort();  // a member name where a value belongs: the recording is broken
}

template <typename Handler>
const Item* replaySax(const Item* item, Handler& handler) {
    switch (item->kind) {
        case Item::kNil:
            handler.Null();
            return item + 1;
        case Item::kBool:
            handler.Bool(item->bits != 0);
            return item + 1;
        case Item::kSigned:
            handler.Int64(static_cast<int64_t>(item->bits));
            return item + 1;
        case Item::kUnsigned:
            handler.Uint64(item->bits);
            return item + 1;
        case Item::kFloat:
            handler.Double(std::bit_cast<double>(item->bits));
            return item + 1;
        case Item::kString:
        case Item::kKey: {
            const auto size = static_cast<unsigned>(item->text.size());
            if (item->kind == Item::kKey) {
                handler.Key(item->text.data(), size, true);
            } else {
                handler.String(item->text.data(), size, true);
            }
            return item + 1;
        }
        case Item::kArray: {
            const uint32_t count = item->count;
            handler.StartArray();
            ++item;
            for (uint32_t i = 0; i < count; ++i) {
                item = replaySax(item, handler);
            }
            handler.EndArray(count);
            return item;
        }
        case Item::kMap: {
            const uint32_t count = item->count;
            handler.StartObject();
            ++item;
            for (uint32_t i = 0; i < count; ++i) {
                item = replaySax(replaySax(item, handler), handler);
            }
            handler.EndObject(count);
            return item;
        }
    }
    std::abort();
}

}  // namespace Bench
