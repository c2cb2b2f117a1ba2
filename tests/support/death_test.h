// death_test.h — death tests that run on every target.
//
// Defines: abortedByFatalStop(), the exit predicate of a process that the C
// runtime's abort ended (SIGABRT on POSIX; on Windows there is no signal: the
// runtime ends the process with exit code 3), and stderrMatches(pattern), the
// expected output of a death test as a POSIX extended regular expression. On
// POSIX GoogleTest reads the pattern so itself; on Windows it has only its
// simple expressions (no brackets, groups or counts), so there the same
// pattern is matched with std::regex's extended grammar.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <regex>
#include <string>
#include <utility>

namespace Tarvik::Testing {

#if defined(_WIN32)
inline ::testing::ExitedWithCode abortedByFatalStop() {
    return ::testing::ExitedWithCode(3);
}

class ExtendedRegexMatcher : public ::testing::MatcherInterface<const std::string&> {
public:
    explicit ExtendedRegexMatcher(std::string pattern)
        : pattern_(std::move(pattern)), regex_(pattern_, std::regex::extended) {}
    bool MatchAndExplain(const std::string& text, ::testing::MatchResultListener*) const override {
        return std::regex_search(text, regex_);
    }
    void DescribeTo(std::ostream* out) const override {
        *out << "contains extended regular expression \"" << pattern_ << "\"";
    }

private:
    std::string pattern_;
    std::regex regex_;
};

inline ::testing::Matcher<const std::string&> stderrMatches(std::string pattern) {
    return ::testing::Matcher<const std::string&>(new ExtendedRegexMatcher(std::move(pattern)));
}
#else
inline ::testing::KilledBySignal abortedByFatalStop() {
    return ::testing::KilledBySignal(SIGABRT);
}

inline std::string stderrMatches(std::string pattern) {
    return pattern;
}
#endif

}  // namespace Tarvik::Testing
