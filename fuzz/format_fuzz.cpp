// Input: one byte of buffer size, one byte choosing the formatter, then the
// template. Checks that the output stays inside the buffer (a guard area
// follows it), is NUL-terminated and agrees with the returned length.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/field_template.h"
#include "diagnostics/format.h"

namespace {

constexpr std::size_t kGuard = 64;
constexpr unsigned char kGuardByte = 0xA5;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "format fuzz: %s\n", what);
        std::abort();
    }
}

void formatChecked(std::string_view tmpl, std::span<const Tarvik::FormatArg> args,
                   std::size_t size) {
    std::vector<unsigned char> storage(size + kGuard, kGuardByte);
    char* buffer = reinterpret_cast<char*>(storage.data());
    const std::size_t n = Tarvik::format(buffer, size, tmpl, args);
    if (size == 0) {
        check(n == 0, "wrote into a zero-size buffer");
    } else {
        check(n < size, "length not below the buffer size");
        check(buffer[n] == '\0', "output not NUL-terminated");
    }
    for (std::size_t i = size; i < storage.size(); ++i) {
        check(storage[i] == kGuardByte, "write past the buffer");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // Sizes 0 to 63 exercise the cut; 255 stands for the library's usual buffer.
    const std::size_t bufferSize = data[0] == 255 ? Tarvik::kFormatBufferSize : data[0] % 64;
    const uint8_t mode = data[1];
    // The template is the input's own tail: any read past it is a sanitizer report.
    const std::string_view tmpl(reinterpret_cast<const char*>(data + 2), size - 2);

    static const char unterminated[4] = {'v', 'i', 'e', 'w'};
    const std::string text = "text";
    const Tarvik::FormatArg args[] = {
        int32_t(-7),
        uint32_t(4000000001u),
        std::numeric_limits<int64_t>::min(),
        std::numeric_limits<uint64_t>::max(),
        'x',
        3.5,
        "c-string",
        std::string_view(unterminated, sizeof unterminated),
        text,
        int32_t(2000000000),  // a width that would take seconds uncapped
        std::numeric_limits<int32_t>::min(),
        -1e308,
    };
    if (mode % 2 == 0) {
        // Fewer arguments sometimes, so "missing argument" paths are reached.
        const std::size_t count = (mode / 2) % (std::size(args) + 1);
        formatChecked(tmpl, std::span(args, count), bufferSize);
        return 0;
    }
    const Tarvik::TemplateArg fields[] = {
        true, false, int64_t(0), int64_t(-42), uint64_t(7),
        0.0,  2.5,   "",         "value",      uint64_t(3000000000u),
    };
    const std::size_t count = (mode / 2) % (std::size(fields) + 1);
    const std::span<const Tarvik::TemplateArg> used(fields, count);
    const Tarvik::FieldTemplate filled = Tarvik::fieldTemplate(tmpl, used);
    std::vector<Tarvik::FormatArg> formatArgs;
    for (const Tarvik::TemplateArg& a : used) {
        formatArgs.push_back(a.formatArg());
    }
    formatChecked(filled.positional, formatArgs, bufferSize);
    const std::string composed = Tarvik::fieldTemplateText(filled, used);
    check(composed.size() < Tarvik::kFormatBufferSize, "composed text too long");
    for (const auto& field : filled.fields) {
        bool copied = false;
        for (const Tarvik::TemplateArg& a : used) {
            copied = copied || a == field.second;
        }
        check(copied, "a field holds a value that was not an argument");
    }
    return 0;
}
