// host_value.h — the reference host's own values and their host-object form.
//
// Defines: HostValue (a self-contained value tree: none, bool, signed,
// unsigned, float, string, blob, array, map with entries in order), its
// conversion into host objects the host owns (toHostObject, released with
// freeHostObject) and the deep copy of any host object, whoever made it, back
// into a HostValue (fromHostObject). The host keeps nothing of the plugin's
// records past a call: everything it stores or queues goes through HostValue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "include/qor_queue_eligibility.h"

namespace Tarvik::Host {

class HostValue {
public:
    enum class Kind : uint8_t { None, Bool, Signed, Unsigned, Float, String, Blob, Array, Map };
    using Entry = std::pair<std::string, HostValue>;

    HostValue() noexcept : unsigned_(0) {}
    HostValue(bool value) noexcept : kind_(Kind::Bool), unsigned_(0) { bool_ = value; }
    template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>)
        HostValue(T value)
    noexcept : kind_(Kind::Signed), signed_(value) {}
    template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>)
        HostValue(T value)
    noexcept : kind_(Kind::Unsigned), unsigned_(value) {}
    HostValue(double value) noexcept : kind_(Kind::Float), float_(value) {}
    HostValue(const char* text) : HostValue(std::string(text != nullptr ? text : "")) {}
    HostValue(std::string_view text) : HostValue(std::string(text)) {}
    HostValue(std::string text) : kind_(Kind::String), unsigned_(0) {
        bytes_ = new std::string(std::move(text));
    }
    HostValue(const HostValue& other);
    HostValue(HostValue&& other) noexcept : kind_(other.kind_), unsigned_(other.unsigned_) {
        other.kind_ = Kind::None;
        other.unsigned_ = 0;
    }
    HostValue& operator=(const HostValue& other);
    HostValue& operator=(HostValue&& other) noexcept;
    ~HostValue() { release(); }

    static HostValue blob(std::string_view bytes);
    static HostValue array(std::vector<HostValue> items = {});
    static HostValue map(std::vector<Entry> entries = {});

    Kind kind() const noexcept { return kind_; }
    bool is(Kind kind) const noexcept { return kind_ == kind; }
    bool isNone() const noexcept { return kind_ == Kind::None; }

    // The payload when the kind matches, else the fallback.
    bool asBool(bool fallback = false) const noexcept;
    int64_t asSigned(int64_t fallback = 0) const noexcept;
    uint64_t asUnsigned(uint64_t fallback = 0) const noexcept;
    double asFloat(double fallback = 0.0) const noexcept;
    // String text or blob bytes; "" for other kinds.
    const std::string& bytes() const noexcept;

    // An array's elements, a map's entries; empty for other kinds. The writable forms make
    // a value of another kind an empty array (map) first.
    const std::vector<HostValue>& items() const noexcept;
    std::vector<HostValue>& items();
    const std::vector<Entry>& entries() const noexcept;
    std::vector<Entry>& entries();

    // The last entry of a map named key (a later duplicate wins, as it does when
    // the plugin imports such a map), or null.
    const HostValue* find(std::string_view key) const noexcept;
    // Sets key in a map (replacing every entry of that name); any other kind
    // becomes a map first.
    HostValue& set(std::string_view key, HostValue value);

    bool operator==(const HostValue& other) const noexcept;

    // A compact one-line rendering for messages and test output:
    // ~, true, -1, 1u, 2.5, "text", blob(3), [..], {key: ..}.
    std::string toString() const;

private:
    void release() noexcept;

    // Sixteen bytes a value: a scalar in place, a text or a list behind one pointer, so that
    // a large staged world costs little more than what its file holds.
    Kind kind_ = Kind::None;
    union {
        bool bool_;
        int64_t signed_;
        uint64_t unsigned_;
        double float_;
        std::string* bytes_;  // String, Blob
        std::vector<HostValue>* items_;
        std::vector<Entry>* entries_;
    };
};

// gtest prints values through this.
void PrintTo(const HostValue& value, std::ostream* out);

// Trees nested deeper than this are refused on import, so a hostile or broken
// plugin cannot exhaust the host's stack.
inline constexpr std::size_t kMaxHostValueDepth = 512;

// Builds an owned host object (texts, blobs and arrays on the C heap, keys
// owned) into out, which must be empty. Returns false when the heap refuses;
// out is then empty again.
bool toHostObject(const HostValue& value, QeHostObject& out) noexcept;
// Frees an object built by toHostObject (or any tree whose owned parts came
// from the C heap) and zeroes it. Borrowed texts and unowned keys are left alone.
void freeHostObject(QeHostObject& object) noexcept;

// Deep copy of a host object. Fails with a message for an unknown type code, a
// null pointer with a non-zero count, or nesting past kMaxHostValueDepth.
struct HostValueImport {
    HostValue value;
    std::string error;  // empty on success
    bool ok() const noexcept { return error.empty(); }
};
HostValueImport fromHostObject(const QeHostObject& object);

// The 64-bit payload of number objects, laid out by pointer width.
uint64_t hostObjectNumber(const QeHostObject& object) noexcept;
void setHostObjectNumber(QeHostObject& object, uint32_t type, uint64_t bits) noexcept;

}  // namespace Tarvik::Host
