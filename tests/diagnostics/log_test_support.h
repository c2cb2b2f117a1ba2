// log_test_support.h — fixtures shared by the logging tests.
//
// Defines: RecordingTarget (keeps every record and rendered line it is handed),
// CapturedFile (a temporary FILE* whose text can be read back) and FreshLogger (a
// test fixture that starts from a newly created logger whose standard-error target
// writes into a CapturedFile).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/log.h"
#include "diagnostics/log_target.h"

namespace Tarvik::Testing {

class RecordingTarget : public LogTarget {
public:
    struct Entry {
        int32_t level;
        uint64_t groups;
        std::string message;
        std::string line;
    };

    explicit RecordingTarget(std::string name = "RecordingTarget", bool* destroyed = nullptr)
        : name_(std::move(name)), destroyed_(destroyed) {
        setLevel(kLogOkay);
    }
    ~RecordingTarget() override {
        disable();
        if (destroyed_ != nullptr) {
            *destroyed_ = true;
        }
    }
    const char* name() const noexcept override { return name_.c_str(); }
    bool write(const LogRecord& record) override {
        char line[kLogBufferSize];
        renderLine(line, sizeof line, record);
        entries.push_back({record.level, record.groups, record.message, line});
        return true;
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> result;
        for (const Entry& entry : entries) {
            result.push_back(entry.message);
        }
        return result;
    }

    std::vector<Entry> entries;

private:
    std::string name_;
    bool* destroyed_;
};

class CapturedFile {
public:
    CapturedFile() : file_(std::tmpfile()) {}
    ~CapturedFile() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    CapturedFile(const CapturedFile&) = delete;
    CapturedFile& operator=(const CapturedFile&) = delete;

    std::FILE* file() const { return file_; }
    std::string text() const {
        std::string result;
        if (file_ == nullptr) {
            return result;
        }
        std::fflush(file_);
        const long end = std::ftell(file_);
        std::rewind(file_);
        result.resize(end > 0 ? static_cast<std::size_t>(end) : 0);
        const std::size_t got = std::fread(result.data(), 1, result.size(), file_);
        result.resize(got);
        std::fseek(file_, 0, SEEK_END);
        return result;
    }

private:
    std::FILE* file_;
};

class FreshLogger : public ::testing::Test {
protected:
    void SetUp() override {
        // A log call without a reference may have left a logger behind: the
        // acquire/release pair destroys it, so every test starts from the defaults.
        Logger::acquire();
        Logger::release();
        Logger::acquire();
        ASSERT_NE(stderrCapture.file(), nullptr);
        Logger::standardErrorTarget()->setStream(stderrCapture.file());
    }
    void TearDown() override { Logger::release(); }

    // Lets every message past the logger's own filters.
    static void openLoggerFilters() {
        Logger::setMinimumLevel(kLogOkay);
        Logger::setExcludedGroups(0);
    }

    CapturedFile stderrCapture;
};

}  // namespace Tarvik::Testing
