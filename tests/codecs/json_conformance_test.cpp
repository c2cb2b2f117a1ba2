// Runs the public JSON parsing suite (y_ accept, n_ reject, i_ either) read in
// place from the corpora folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/json.h"

namespace Tarvik {
namespace {

namespace fs = std::filesystem;

// The environment variable wins over the path compiled in as the QE_CORPORA_DIR macro. A variable
// that is set but empty counts as unset, so it does not turn into an empty path.
fs::path corporaDir() {
    const char* fromEnvironment = std::getenv("QE_CORPORA_DIR");
    return fromEnvironment && *fromEnvironment ? fs::path(fromEnvironment)
                                               : fs::path(QE_CORPORA_DIR);
}

struct SuiteFile {
    std::string name;
    std::string content;
};

// The suite's files, or an empty list after skipping (failing under CI) when
// the folder is missing.
std::vector<SuiteFile> loadSuite() {
    const fs::path dir = corporaDir() / "json-test-suite" / "test_parsing";
    std::vector<SuiteFile> files;
    std::error_code error;
    // The overload taking an error code does not throw, so a missing folder comes back as an empty
    // list, and SetUp decides whether that means a skip or a failure.
    if (!fs::is_directory(dir, error)) {
        return files;
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
        // Binary mode keeps line breaks and control bytes as they are on disk; a text mode
        // translation would change the input and the offsets in error messages.
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        files.push_back({entry.path().filename().string(), content.str()});
    }
    // Directory iteration has no specified order; sorting by name lets the tests walk the files in
    // the same order on every system.
    std::sort(files.begin(), files.end(),
              [](const SuiteFile& a, const SuiteFile& b) { return a.name < b.name; });
    return files;
}

class JsonConformance : public ::testing::Test {
protected:
    // Runs before each test, so every test loads the suite afresh. After a fatal failure or a skip
    // here GoogleTest does not run the test body, so the file counts at the end of the tests are
    // not compared with an empty list.
    void SetUp() override {
        files_ = loadSuite();
        if (files_.empty()) {
            const std::string where = (corporaDir() / "json-test-suite").string();
            if (std::getenv("CI") != nullptr) {
                FAIL() << "JSON test suite missing at " << where;
            }
            GTEST_SKIP() << "JSON test suite missing at " << where;
        }
    }

    // Writes compact and pretty and reads each back; both must equal value.
    static void expectRoundTrip(const BindingProperty& value) {
        // A null line break asks for compact text, any other for pretty. The cast gives both list
        // elements the type const char*, without which the list's type could not be deduced.
        for (const char* lineBreak : {static_cast<const char*>(nullptr), "\r\n"}) {
            const std::string text = writeJson(value, nullptr, lineBreak);
            BindingResult again = readJson(text);
            // ASSERT returns from this helper only, so the calling test goes on with its next file
            // after a failure here.
            ASSERT_TRUE(again.ok()) << again.errorMessage() << " in " << text;
            EXPECT_TRUE(again.value() == value) << "written as " << text;
        }
    }

    std::vector<SuiteFile> files_;
};

TEST_F(JsonConformance, AcceptsEveryYFileAndReadsItBack) {
    // An integer minus zero reads as Signed 0 and is written 0, which reads
    // back as Unsigned 0: the same number, another kind.
    const std::map<std::string, std::string> kindChanges = {
        {"y_number_minus_zero.json", "[Signed 0] reads back as [Unsigned 0]"},
        {"y_number_negative_zero.json", "[Signed 0] reads back as [Unsigned 0]"},
    };
    // Strings hold no NUL: an escaped one is refused, in a value or a name.
    const std::map<std::string, std::string> refused = {
        {"y_object_escaped_null_in_key.json", "Error: Null character in string. at offset 5."},
        {"y_string_null_escape.json", "Error: Null character in string. at offset 2."},
    };
    std::size_t count = 0;
    for (const SuiteFile& file : files_) {
        if (file.name.rfind("y_", 0) != 0) {
            continue;
        }
        SCOPED_TRACE(file.name);
        ++count;
        BindingResult result = readJson(file.content);
        if (auto message = refused.find(file.name); message != refused.end()) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.errorMessage(), message->second);
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.errorMessage();
        if (kindChanges.count(file.name) != 0) {
            BindingResult again = readJson(writeJson(result.value()));
            ASSERT_TRUE(again.ok());
            EXPECT_EQ(again.value().element(0).asUnsigned(99), 0u);
            continue;
        }
        expectRoundTrip(result.value());
    }
    EXPECT_EQ(count, 95u);
}

TEST_F(JsonConformance, RejectsEveryNFileWithOffset) {
    // Accepted by documented behaviour rather than by accident.
    const std::map<std::string, std::string> accepted = {
        {"n_multidigit_number_then_00.json", "the NUL after 123 ends the input"},
        {"n_single_space.json", "an all-whitespace text reads as Empty"},
        {"n_structure_no_data.json", "the empty text reads as Empty"},
    };
    // regex_match has to cover the whole message, so text after the final full stop fails too.
    // Group 1 holds the offset for the range check below.
    const std::regex form("Error: .+ at offset ([0-9]+)\\.");
    std::size_t count = 0;
    for (const SuiteFile& file : files_) {
        if (file.name.rfind("n_", 0) != 0) {
            continue;
        }
        SCOPED_TRACE(file.name);
        ++count;
        BindingResult result = readJson(file.content);
        // Listed files still count towards the total but must be read successfully, so a reader
        // that starts to reject one of them fails here as well.
        if (auto reason = accepted.find(file.name); reason != accepted.end()) {
            EXPECT_TRUE(result.ok()) << reason->second << ": " << result.errorMessage();
            continue;
        }
        ASSERT_FALSE(result.ok());
        const std::string message(result.errorMessage());
        std::smatch match;
        // Building a string from c_str() cuts the content at its first NUL. An offset equal to the
        // length is allowed, because an error at the end of the input points just past the last
        // byte.
        ASSERT_TRUE(std::regex_match(message, match, form)) << message;
        // The offset lies inside the text as read (up to its first NUL).
        EXPECT_LE(std::stoul(match[1]), std::string(file.content.c_str()).size()) << message;
    }
    EXPECT_EQ(count, 188u);
}

// Either outcome passes, but each has a condition: an accepted file must survive writing and
// reading back, a rejected one must give a message that starts with "Error: ". The offset is not
// checked here.
TEST_F(JsonConformance, SurvivesEveryIFile) {
    std::size_t count = 0;
    for (const SuiteFile& file : files_) {
        if (file.name.rfind("i_", 0) != 0) {
            continue;
        }
        SCOPED_TRACE(file.name);
        ++count;
        BindingResult result = readJson(file.content);
        if (result.ok()) {
            expectRoundTrip(result.value());
        } else {
            EXPECT_EQ(result.errorMessage().rfind("Error: ", 0), 0u) << result.errorMessage();
        }
    }
    EXPECT_EQ(count, 35u);
}

}  // namespace
}  // namespace Tarvik
