// static_type.h — readable names and stable identities of native types.
//
// Defines: StaticType<T> (name, id, identity), StaticTypeNaming<T> (the customisation point)
// and StaticNameSink. Names are made at compile time: the registry's type-code names for the
// built-in scalars ("bool", "int32", "double", "string"), "vector<T>", "map<K, V>" and
// "optional<T>" for the standard containers, and the compiler's qualified spelling for
// everything else ("Tarvik::Client::QueueEligibility::Api::Queue"). The id is the 32-bit
// FNV-1a hash of the name, so it is the same from run to run; 0 is kept for kNoTypeIdentity.
//
// A type that wants another name specialises StaticTypeNaming:
//
//     template <> struct Tarvik::StaticTypeNaming<Foo> {
//         static constexpr void write(StaticNameSink& sink) { sink.put("Foo"); }
//     };
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "binding/type_identity.h"

namespace Tarvik {

// Receives a name piece by piece; with no buffer it only counts, so the same code sizes the
// storage and then fills it.
class StaticNameSink {
public:
    constexpr explicit StaticNameSink(char* out) : out_(out) {}
    constexpr void put(std::string_view text) {
        for (char c : text) {
            if (out_ != nullptr) {
                out_[size_] = c;
            }
            ++size_;
        }
    }
    constexpr std::size_t size() const { return size_; }

private:
    char* out_;
    std::size_t size_ = 0;
};

template <class T>
struct StaticTypeNaming;

namespace StaticTypeDetail {

template <class T>
constexpr std::string_view signature() {
#if defined(_MSC_VER) && !defined(__clang__)
    return __FUNCSIG__;
#else
    return __PRETTY_FUNCTION__;
#endif
}

constexpr std::string_view trimKeyword(std::string_view name) {
    for (std::string_view keyword : {"struct ", "class ", "enum ", "union "}) {
        if (name.substr(0, keyword.size()) == keyword) {
            return name.substr(keyword.size());
        }
    }
    return name;
}

// The compiler's spelling of T, cut out of the signature of signature<T>().
template <class T>
constexpr std::string_view compilerName() {
    const std::string_view text = signature<T>();
#if defined(_MSC_VER) && !defined(__clang__)
    const std::size_t start = text.find("signature<") + 10;
    const std::size_t end = text.rfind(">(void)");
    return trimKeyword(text.substr(start, end - start));
#else
    // GCC: "... [with T = Name; std::string_view = ...]"; Clang: "... [T = Name]".
    const std::size_t start = text.find("T = ") + 4;
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) {
        end = text.rfind(']');
    }
    return text.substr(start, end - start);
#endif
}

template <class T>
constexpr void writeName(StaticNameSink& sink) {
    StaticTypeNaming<std::remove_cvref_t<T>>::write(sink);
}

template <class T>
constexpr std::size_t nameLength() {
    StaticNameSink sink(nullptr);
    writeName<T>(sink);
    return sink.size();
}

template <std::size_t N>
struct Text {
    char chars[N + 1]{};
};

template <class T>
constexpr Text<nameLength<T>()> makeName() {
    Text<nameLength<T>()> text{};
    StaticNameSink sink(text.chars);
    writeName<T>(sink);
    return text;
}

constexpr uint32_t fnv1a(std::string_view text) {
    uint32_t hash = 0x811C9DC5u;
    for (char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

constexpr Text<9> idText(uint32_t id) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    Text<9> text{};
    text.chars[0] = '#';
    for (int i = 0; i < 8; ++i) {
        text.chars[8 - i] = kDigits[(id >> (4 * i)) & 0xF];
    }
    return text;
}

template <class T>
inline constexpr auto kName = makeName<T>();

template <class T>
constexpr uint32_t makeId() {
    const uint32_t hash = fnv1a(std::string_view(kName<T>.chars, nameLength<T>()));
    return hash == kNoTypeIdentity.id ? 0x811C9DC5u : hash;
}

template <class T>
inline constexpr uint32_t kId = makeId<T>();

template <class T>
inline constexpr auto kIdText = idText(kId<T>);

template <class T>
inline constexpr TypeIdentity kIdentity{kId<T>, kIdText<T>.chars, kName<T>.chars};

template <class T>
constexpr void writeIntegerName(StaticNameSink& sink) {
    sink.put(std::is_signed_v<T> ? "int" : "uint");
    constexpr std::size_t bits = sizeof(T) * 8;
    sink.put(bits == 8 ? "8" : bits == 16 ? "16" : bits == 32 ? "32" : "64");
}

}  // namespace StaticTypeDetail

// Default: the compiler's qualified spelling of the type.
template <class T>
struct StaticTypeNaming {
    static constexpr void write(StaticNameSink& sink) {
        sink.put(StaticTypeDetail::compilerName<T>());
    }
};

template <>
struct StaticTypeNaming<void> {
    static constexpr void write(StaticNameSink& sink) { sink.put("void"); }
};
template <>
struct StaticTypeNaming<bool> {
    static constexpr void write(StaticNameSink& sink) { sink.put("bool"); }
};
template <>
struct StaticTypeNaming<char> {
    static constexpr void write(StaticNameSink& sink) { sink.put("char"); }
};

#define QE_STATIC_INTEGER_NAME(type)                        \
    template <>                                             \
    struct StaticTypeNaming<type> {                         \
        static constexpr void write(StaticNameSink& sink) { \
            StaticTypeDetail::writeIntegerName<type>(sink); \
        }                                                   \
    };
QE_STATIC_INTEGER_NAME(signed char)
QE_STATIC_INTEGER_NAME(unsigned char)
QE_STATIC_INTEGER_NAME(short)
QE_STATIC_INTEGER_NAME(unsigned short)
QE_STATIC_INTEGER_NAME(int)
QE_STATIC_INTEGER_NAME(unsigned int)
QE_STATIC_INTEGER_NAME(long)
QE_STATIC_INTEGER_NAME(unsigned long)
QE_STATIC_INTEGER_NAME(long long)
QE_STATIC_INTEGER_NAME(unsigned long long)
#undef QE_STATIC_INTEGER_NAME

template <>
struct StaticTypeNaming<float> {
    static constexpr void write(StaticNameSink& sink) { sink.put("float"); }
};
template <>
struct StaticTypeNaming<double> {
    static constexpr void write(StaticNameSink& sink) { sink.put("double"); }
};
template <>
struct StaticTypeNaming<std::string> {
    static constexpr void write(StaticNameSink& sink) { sink.put("string"); }
};

template <class T, class Allocator>
struct StaticTypeNaming<std::vector<T, Allocator>> {
    static constexpr void write(StaticNameSink& sink) {
        sink.put("vector<");
        StaticTypeDetail::writeName<T>(sink);
        sink.put(">");
    }
};

template <class Key, class T, class Compare, class Allocator>
struct StaticTypeNaming<std::map<Key, T, Compare, Allocator>> {
    static constexpr void write(StaticNameSink& sink) {
        sink.put("map<");
        StaticTypeDetail::writeName<Key>(sink);
        sink.put(", ");
        StaticTypeDetail::writeName<T>(sink);
        sink.put(">");
    }
};

template <class T>
struct StaticTypeNaming<std::optional<T>> {
    static constexpr void write(StaticNameSink& sink) {
        sink.put("optional<");
        StaticTypeDetail::writeName<T>(sink);
        sink.put(">");
    }
};

// The static name and identity of T (references and const/volatile are looked through).
template <class T>
struct StaticType {
    using Type = std::remove_cvref_t<T>;

    static constexpr std::string_view name() {
        return {StaticTypeDetail::kName<Type>.chars, StaticTypeDetail::nameLength<Type>()};
    }
    static constexpr uint32_t id() { return StaticTypeDetail::kId<Type>; }
    static constexpr const TypeIdentity& identity() { return StaticTypeDetail::kIdentity<Type>; }
};

template <>
struct StaticType<void> {
    using Type = void;
    static constexpr std::string_view name() { return kNoTypeIdentity.name; }
    static constexpr uint32_t id() { return kNoTypeIdentity.id; }
    static constexpr const TypeIdentity& identity() { return kNoTypeIdentity; }
};

}  // namespace Tarvik
