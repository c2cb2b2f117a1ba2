// The shipped DLL's version: its VERSIONINFO resource read back as Explorer and crash tools
// read it (version.dll), and the handshake's, both against project()'s version.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "host/core_host.h"

namespace {

std::wstring widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// Backslashes, as the platform's library loading uses: a path of the build tree is read
// from wine's drive for the root.
std::string windowsPath(std::string path) {
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

class VersionResource : public ::testing::Test {
protected:
    void SetUp() override {
        const std::wstring path = widen(windowsPath(QE_PLUGIN_PATH));
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_GT(size, 0u) << "no version resource in " << QE_PLUGIN_PATH << " (error "
                            << GetLastError() << ")";
        block_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block_.data()));
    }

    std::string text(const wchar_t* name) {
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        wchar_t* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block_.data(), query.c_str(), reinterpret_cast<void**>(&value),
                            &length) ||
            value == nullptr) {
            return "(absent)";
        }
        std::string narrow;
        for (UINT i = 0; i < length && value[i] != 0; ++i) {
            narrow += value[i] < 0x80 ? static_cast<char>(value[i]) : '?';
        }
        return narrow;
    }

    std::vector<unsigned char> block_;
};

TEST_F(VersionResource, FixedVersionsAreTheProjectVersion) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block_.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const DWORD ms = MAKELONG(QE_PROJECT_VERSION_MINOR, QE_PROJECT_VERSION_MAJOR);
    const DWORD ls = MAKELONG(0, QE_PROJECT_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ls);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwProductVersionLS, ls);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}

TEST_F(VersionResource, TextsNameTheFileAndTheProjectVersion) {
    EXPECT_EQ(text(L"FileVersion"), QE_PROJECT_VERSION);
    EXPECT_EQ(text(L"ProductVersion"), QE_PROJECT_VERSION);
    EXPECT_EQ(text(L"OriginalFilename"), QE_PLUGIN_FILE_NAME);
    EXPECT_EQ(text(L"ProductName"), QE_PROJECT_NAME);
    const std::string description = text(L"FileDescription");
    EXPECT_FALSE(description.empty() || description == "(absent)") << description;
}

TEST(HandshakeVersion, IsTheProjectVersion) {
    Tarvik::Host::CoreHost host;
    std::string error;
    ASSERT_TRUE(host.load(QE_PLUGIN_PATH, &error)) << error;
    Tarvik::Host::LoadedModule* module = host.enter(
        {QE_PROJECT_VERSION_MAJOR, QE_PROJECT_VERSION_MINOR, QE_PROJECT_VERSION_PATCH}, &error);
    ASSERT_NE(module, nullptr) << error;
    const QeApiVersion reported = module->handshake().apiVersion;
    EXPECT_EQ(reported.major, QE_PROJECT_VERSION_MAJOR);
    EXPECT_EQ(reported.minor, QE_PROJECT_VERSION_MINOR);
    EXPECT_EQ(reported.patch, QE_PROJECT_VERSION_PATCH);
    module->shutdown();
}

}  // namespace
