/*
 * Builds API version values, turns them into text and decides whether a core can serve a plugin.
 * The buffer form of apiVersionText does the formatting; the string form calls it twice, and the
 * printer tries it on a stack buffer before resorting to the string form.
 */
#include "runtime/api_version.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace Tarvik {

ApiVersion pluginApiVersion() {
    return ApiVersion{kPluginApiMajor, kPluginApiMinor, kPluginApiPatch, {}, {}};
}

std::size_t apiVersionText(const ApiVersion& version, char* buffer, std::size_t size) noexcept {
    char numbers[40];
    const int written =
        std::snprintf(numbers, sizeof numbers, "%u.%u.%u", static_cast<unsigned>(version.major),
                      static_cast<unsigned>(version.minor), static_cast<unsigned>(version.patch));
    const std::string_view pieces[] = {
        std::string_view(numbers, written > 0 ? static_cast<std::size_t>(written) : 0),
        version.prerelease.empty() ? std::string_view() : std::string_view("-"),
        version.prerelease,
        version.build.empty() ? std::string_view() : std::string_view("+"),
        version.build,
    };
    std::size_t total = 0;
    for (std::string_view piece : pieces) {
        // One byte is kept for the terminator, and total grows even when nothing is copied. With
        // size 6, "1.2.3-rc" stores "1.2.3" and returns 8, so a result of size or more means the
        // text was cut.
        if (!piece.empty() && size > 0 && total < size - 1) {
            const std::size_t room = size - 1 - total;
            std::memcpy(buffer + total, piece.data(), piece.size() < room ? piece.size() : room);
        }
        total += piece.size();
    }
    if (size > 0) {
        buffer[total < size - 1 ? total : size - 1] = '\0';
    }
    return total;
}

std::string apiVersionText(const ApiVersion& version) {
    // The first pass only measures, so a null buffer is fine with size 0. The second passes size()
    // + 1 because its terminator lands on the string's own.
    std::string text(apiVersionText(version, nullptr, 0), '\0');
    apiVersionText(version, text.data(), text.size() + 1);
    return text;
}

bool isCompatibleCore(const ApiVersion& plugin, const ApiVersion& core) noexcept {
    if (core.major != plugin.major) {
        return false;
    }
    // A plugin built for 1.4.2 accepts cores 1.4.2 and 1.5.0 but not 1.4.1 or 2.0.0. Prerelease
    // and build text play no part.
    return core.minor > plugin.minor || (core.minor == plugin.minor && core.patch >= plugin.patch);
}

ApiVersion apiVersionFromBoundary(const QeApiVersion& version) {
    return ApiVersion{version.major, version.minor, version.patch, {}, {}};
}

namespace {

std::size_t printApiVersion(const FormatArg& arg, const FormatSpec& spec, char* out,
                            std::size_t room) noexcept {
    const auto& version = *static_cast<const ApiVersion*>(arg.object());
    // Versions are short; a text that does not fit the stack buffer is printed from the heap,
    // and cut to the buffer only when even that fails.
    char local[256];
    const std::size_t length = apiVersionText(version, local, sizeof local);
    if (length < sizeof local) {
        return printTextArg(std::string_view(local, length), spec, out, room);
    }
    // The string form allocates and may throw, which would end the process if it left this
    // noexcept function.
    try {
        return printTextArg(apiVersionText(version), spec, out, room);
    } catch (...) {
        return printTextArg(std::string_view(local, sizeof local - 1), spec, out, room);
    }
}

constexpr FormatKind kApiVersionKind{"s", "", nullptr, printApiVersion};

}  // namespace

const FormatKind& apiVersionFormatKind() noexcept {
    return kApiVersionKind;
}

}  // namespace Tarvik
