// field_shapes.h — the key orders of a document's repeated structures, for readers.
//
// Defines: FieldShapes. Documents repeat their structures' shapes: every record
// of a list gets the same names in the same order. FieldShapes remembers, per
// path of names from the root, the order in which the last structure there
// received its keys and the slot each one took. A reader then meets the next
// structure's names by comparing bytes with the remembered key record and
// inserts each field where it went last time, with no search among the slots
// and no interning. From the first name that differs on, a structure's keys
// become the remembered order of its path.
//
// Remembered records are keys of the tree being read, alive while it grows.
// Only a field met again can free any (its old value is replaced), so the
// reader calls forget() then, and the shapes start over.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "binding/property.h"

namespace Tarvik {

class FieldShapes {
    static constexpr std::size_t kShapes = 128;  // a power of two
    static constexpr uint32_t kKeys = 40;
    // Documents of fewer structures are read without shapes.
    static constexpr uint32_t kEagerStructures = 8;

    struct Shape {
        uint32_t path = 0;
        uint32_t count = 0;
        bool busy = false;    // followed by an open structure
        uint32_t opened = 0;  // when last opened, in opens of the reader
        const InternedString* keys[kKeys];
        uint8_t places[kKeys];
    };

public:
    static constexpr uint32_t kRootPath = 0x9E3779B9u;

    // The path of a value under the field key of a structure at path parent;
    // elements of a collection share the collection's path.
    static uint32_t pathOf(uint32_t parent, const InternedString* key) noexcept {
        const auto bits = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
        return (parent ^ bits) * 0x85EBCA77u + (parent >> 15);
    }

    // Where one open structure is in its path's shape; empty when not following one.
    struct Cursor {
        Shape* shape = nullptr;
        uint32_t next = 0;
    };

    // The cursor of a structure at path that holds no field yet.
    Cursor open(uint32_t path) noexcept {
        if (!shapes_) [[unlikely]] {
            if (++structures_ < kEagerStructures) {
                return {};
            }
            shapes_.reset(new (std::nothrow) Shape[kShapes]);
            if (!shapes_) {
                structures_ = 0;
                return {};
            }
        }
        // Two shapes a set: the paths of one document often share a set, and
        // two records that alternate (a list's and a nested one's) would each
        // start over every time in a single one.
        Shape* set = &shapes_[((path * 0x9E3779B1u) >> 25) & ~std::size_t{1}];
        Shape* shape = set[0].path == path ? &set[0] : (set[1].path == path ? &set[1] : nullptr);
        if (shape == nullptr) {
            // The one opened less recently, unless it is open.
            shape = set[0].opened <= set[1].opened ? &set[0] : &set[1];
            if (shape->busy) {
                shape = shape == &set[0] ? &set[1] : &set[0];
            }
            if (shape->busy) {
                return {};
            }
            shape->path = path;
            shape->count = 0;
        } else if (shape->busy) {
            return {};
        }
        shape->busy = true;
        shape->opened = ++opened_;
        return {shape, 0};
    }

    // The fields the last structure at the cursor's path received, as far as remembered.
    static uint32_t expectedFields(const Cursor& cursor) noexcept {
        return cursor.shape != nullptr ? cursor.shape->count : 0;
    }

    void close(Cursor& cursor) noexcept {
        if (cursor.shape != nullptr) {
            cursor.shape->busy = false;
        }
    }

    // structure.field(name) through the cursor; key receives the field's key record.
    BindingProperty& field(Cursor& cursor, BindingProperty& structure, std::string_view name,
                           const InternedString*& key) {
        if (BindingProperty* value = follow(cursor, structure, name, key)) {
            return *value;
        }
        return learn(cursor, structure, name, key);
    }

    // The new field when name is the one the shape expects next, else null and
    // nothing changed. A key record holds no NUL, so a name that matches needs
    // no test for one.
    BindingProperty* follow(Cursor& cursor, BindingProperty& structure, std::string_view name,
                            const InternedString*& key) {
        Shape* shape = cursor.shape;
        if (shape != nullptr) {
            const uint32_t next = cursor.next;
            if (next < shape->count && sameText(*shape->keys[next], name)) {
                cursor.next = next + 1;
                key = shape->keys[next];
                return &structure.insertField(key, shape->places[next]);
            }
        }
        return nullptr;
    }

    // structure.field(name) for a name follow() did not expect; it becomes the
    // shape's from here on.
    [[gnu::noinline]] BindingProperty& learn(Cursor& cursor, BindingProperty& structure,
                                             std::string_view name, const InternedString*& key) {
        const std::size_t fields = structure.size();
        if (cursor.shape == nullptr) {
            // Not followed: no place to learn, and no key record looked up (a
            // large structure would look each one up in the string table). Its
            // values' paths are then those of unnamed fields.
            BindingProperty& value = structure.field(name);
            if (structure.size() == fields) {
                forget();
            }
            key = nullptr;
            return value;
        }
        const BindingProperty::PlacedField placed = structure.placeField(name);
        key = placed.key;
        if (placed.place == BindingProperty::PlacedField::kNoPlace) {
            // Met again, or new in a structure too large to follow.
            if (structure.size() == fields) {
                forget();
            }
            close(cursor);
            cursor.shape = nullptr;
            return *placed.value;
        }
        Shape* shape = cursor.shape;
        const uint32_t next = cursor.next;
        // Past the count, the shape started over under this structure.
        if (next < kKeys && next <= shape->count) {
            shape->keys[next] = placed.key;
            shape->places[next] = static_cast<uint8_t>(placed.place);
            shape->count = next + 1;
            cursor.next = next + 1;
        } else {
            close(cursor);
            cursor.shape = nullptr;
        }
        return *placed.value;
    }

    // Every shape starts over (see above).
    void forget() noexcept {
        if (shapes_) {
            for (std::size_t i = 0; i < kShapes; ++i) {
                shapes_[i].count = 0;
            }
        }
    }

private:
    // Equal bytes, read in words where the texts are long enough, never past either.
    static bool sameText(const InternedString& record, std::string_view text) noexcept {
        const std::size_t size = text.size();
        if (record.size() != size) {
            return false;
        }
        const char* a = record.c_str();
        const char* b = text.data();
        const auto load32 = [](const char* at) {
            uint32_t word;
            std::memcpy(&word, at, sizeof word);
            return word;
        };
        if (size > 16) {
            return std::memcmp(a, b, size) == 0;
        }
        if (size >= 8) {
            return ((load32(a) ^ load32(b)) | (load32(a + 4) ^ load32(b + 4)) |
                    (load32(a + size - 8) ^ load32(b + size - 8)) |
                    (load32(a + size - 4) ^ load32(b + size - 4))) == 0;
        }
        if (size >= 4) {
            return ((load32(a) ^ load32(b)) | (load32(a + size - 4) ^ load32(b + size - 4))) == 0;
        }
        unsigned difference = 0;
        for (std::size_t i = 0; i < size; ++i) {
            difference |= static_cast<unsigned char>(a[i] ^ b[i]);
        }
        return difference == 0;
    }

    std::unique_ptr<Shape[]> shapes_;
    uint32_t structures_ = 0;
    uint32_t opened_ = 0;
};

}  // namespace Tarvik
