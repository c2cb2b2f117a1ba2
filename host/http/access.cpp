#include "host/http/access.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "host/input_file.h"
#include "platform/platform.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

namespace Tarvik::Host {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y) {
            return false;
        }
    }
    return true;
}

int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

// Strict standard base64 with padding; false for anything else.
bool decodeBase64(std::string_view text, std::string& out) {
    if (text.size() % 4 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int digits[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                digits[k] = 0;
                ++padding;
                continue;
            }
            if (padding != 0 || (digits[k] = base64Digit(c)) < 0) {
                return false;
            }
        }
        uint32_t chunk =
            static_cast<uint32_t>(digits[0] << 18 | digits[1] << 12 | digits[2] << 6 | digits[3]);
        out.push_back(static_cast<char>(chunk >> 16));
        if (padding < 2) {
            out.push_back(static_cast<char>(chunk >> 8 & 0xFF));
        }
        if (padding < 1) {
            out.push_back(static_cast<char>(chunk & 0xFF));
        }
    }
    return true;
}

// The pid a lock file names; 0 when it names none.
long lockOwner(const std::string& path) {
    // A lock that cannot be read (a directory, say) names no process.
    std::string text;
    std::string error;
    if (!readInputFile(path, 4096, text, error)) {
        return 0;
    }
    rapidjson::Document document;
    document.Parse(text.c_str());
    if (document.HasParseError() || !document.IsObject() || !document.HasMember("pid") ||
        !document["pid"].IsInt64()) {
        return 0;
    }
    return static_cast<long>(document["pid"].GetInt64());
}

bool ownerRuns(long pid) {
    return pid > 0 && pid <= static_cast<long>(UINT32_MAX >> 1) &&
           Platform::processAlive(static_cast<uint32_t>(pid));
}

// Creates path for writing, only if it does not exist: -1 with errno else.
int createExclusive(const std::string& path) {
#ifndef _WIN32
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
#else
    // msvcrt's fopen ignores "x" and would truncate a running server's lock; _O_EXCL
    // is honoured.
    return ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#endif
}

bool writeAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
#ifndef _WIN32
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
#else
        int n = ::_write(fd, text.data() + written, static_cast<unsigned>(text.size() - written));
#endif
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

int closeFile(int fd) {
#ifndef _WIN32
    return ::close(fd);
#else
    return ::_close(fd);
#endif
}

}  // namespace

std::string newAccessToken() {
    // libstdc++'s random_device reads the kernel's random source (getrandom,
    // /dev/urandom or RDRAND); it is not a seeded generator.
    std::random_device source;
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 8; ++i) {
        uint32_t word = source();
        for (int k = 0; k < 8; ++k) {
            // Takes the word's digits from the top: k = 0 shifts by 28, k = 7 by 0.
            token.push_back(kHex[word >> (28 - 4 * k) & 0xF]);
        }
    }
    return token;
}

// Length is compared openly (the token's length is no secret); the bytes are not.
bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    // Differences are gathered with OR and there is no early exit, so the loop's work does not
    // tell how many leading bytes matched.
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

bool authorized(std::string_view authorization, std::string_view token) {
    // Without this test, "Bearer " with nothing after it would match an empty token.
    if (token.empty()) {
        return false;
    }
    std::size_t space = authorization.find(' ');
    if (space == std::string_view::npos) {
        return false;
    }
    std::string_view scheme = authorization.substr(0, space);
    std::string_view credentials = authorization.substr(space + 1);
    while (!credentials.empty() && credentials.front() == ' ') {
        credentials.remove_prefix(1);
    }
    if (equalFold(scheme, "bearer")) {
        return sameSecret(credentials, token);
    }
    if (!equalFold(scheme, "basic")) {
        return false;
    }
    std::string decoded;
    if (!decodeBase64(credentials, decoded)) {
        return false;
    }
    // User name and token are compared as one text, so a wrong name fails just as a wrong token
    // does.
    std::string expected = std::string(kBasicUser) + ":" + std::string(token);
    return sameSecret(decoded, expected);
}

std::string lockText(const LockInfo& info) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    std::string url = "http://127.0.0.1:" + std::to_string(info.port) + "/";
    writer.StartObject();
    writer.Key("pid");
    writer.Int64(info.pid);
    writer.Key("port");
    writer.Uint(info.port);
    writer.Key("url");
    writer.String(url.c_str());
    writer.Key("user");
    writer.String(kBasicUser);
    writer.Key("token");
    writer.String(info.token.c_str());
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

bool writeLockFile(const std::string& path, const LockInfo& info, std::string* error) {
    const std::string text = lockText(info);
    auto fail = [&](std::string message) {
        if (error != nullptr) {
            *error = std::move(message);
        }
        return false;
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = createExclusive(path);
        if (fd < 0 && errno == EEXIST && attempt == 0) {
            std::error_code ignored;
            if (std::filesystem::is_directory(path, ignored)) {
                return fail(path + " is a folder, not a lock file; remove it");
            }
            long owner = lockOwner(path);
            if (ownerRuns(owner)) {
                return fail(path + " exists: another qe-host serve (pid " + std::to_string(owner) +
                            ") works in this folder");
            }
            if (owner == 0) {
                return fail(path + " exists and names no process; remove it if no server runs");
            }
            std::remove(path.c_str());  // left by a server that is gone
            continue;
        }
        if (fd < 0) {
            return fail("Cannot create " + path + ": " + std::strerror(errno));
        }
        bool written = writeAll(fd, text);
        if (closeFile(fd) != 0 || !written) {
            std::remove(path.c_str());
            return fail("Cannot write " + path);
        }
        return true;
    }
    return fail(path + " exists");
}

// Does not look at the pid in the file, so it is for the server that wrote the lock.
void removeLockFile(const std::string& path) {
    std::remove(path.c_str());
}

}  // namespace Tarvik::Host
