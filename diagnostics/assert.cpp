#include "diagnostics/assert.h"

#include <algorithm>
#include <cstdio>

#include "diagnostics/log.h"
#include "diagnostics/log_target.h"
#include "platform/platform.h"

namespace Tarvik {
namespace {

bool given(const char* text) noexcept {
    return text != nullptr && text[0] != '\0';
}

}  // namespace

void report(const char* expression, const char* description, const char* file, int32_t line,
            const char* function) noexcept {
    // Built without the heap: a fatal stop may come from a state where allocating
    // is not safe. The logger cuts the text at 4095 characters anyway.
    char text[kLogBufferSize];
    std::size_t length = 0;
    auto append = [&](const char* format, auto... arguments) {
        if (length + 1 >= sizeof text) {
            return;
        }
        const int written =
            std::snprintf(text + length, sizeof text - length, format, arguments...);
        if (written > 0) {
            length = std::min(length + static_cast<std::size_t>(written), sizeof text - 1);
        }
    };
    text[0] = '\0';
    append("%s", "Assertion failed!\n\n");
    if (given(file)) {
        append("File: %s\n", file);
    }
    if (line != 0) {
        append("Line: %ld\n\n", static_cast<long>(line));
    }
    if (given(function)) {
        append("Function: %s\n\n", function);
    }
    if (given(expression)) {
        append("Expression: %s", expression);
    }
    if (given(description)) {
        append("\n\nDescription: %s", description);
    }
    log(kLogError, kGroupDbg, "%s", text);
}

void fatalStop(const char* code) noexcept {
    report(code, nullptr, nullptr, 0, nullptr);
    // stderr is unbuffered, but the targets may have been pointed at buffered
    // streams; the report must not die in a buffer.
    if (StdErrLogTarget* target = Logger::standardErrorTarget()) {
        target->flush();
    }
    if (StdOutLogTarget* target = Logger::standardOutputTarget()) {
        target->flush();
    }
    Platform::abortProcess();
}

}  // namespace Tarvik
