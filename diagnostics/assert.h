// assert.h — assertion reports and fatal stops.
//
// Defines: the codes of the library's fatal sites, report() (the assertion report
// written to the log) and fatalStop() (report the code, then end the process).
#pragma once

#include <cstdint>

namespace Tarvik {

// The core's plugin API version is not compatible with the plugin's.
inline constexpr const char* kFatalIncompatibleCore = "ALE-EECF0606";
// An exception escaped while a future's result was awaited.
inline constexpr const char* kFatalAwaitException = "ALE-6D828C10";

// Logs the assertion report at level 2 in group DBG. Null or empty texts and the
// line 0 stand for "not given" and are left out of the report.
void report(const char* expression, const char* description, const char* file, int32_t line,
            const char* function) noexcept;

// Reports `code` as the expression alone, flushes the standard streams' targets and
// aborts the process. Nothing after it runs.
[[noreturn]] void fatalStop(const char* code) noexcept;

}  // namespace Tarvik
