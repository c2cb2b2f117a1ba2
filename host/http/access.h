// access.h — who may talk to `qe-host serve`, and where a client finds it.
//
// Defines: kBasicUser, newAccessToken (a random token), authorized (an
// Authorization header that carries the token, as HTTP basic authentication with
// the fixed user name or as a bearer token), LockInfo and the lock file the
// server leaves in its working folder (writeLockFile, removeLockFile).
//
// The lock file holds the token in the clear, as a client on this machine needs
// it: it is created for its owner alone (mode 0600) and never replaced while the
// process that wrote it is alive. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Tarvik::Host {

inline constexpr const char* kBasicUser = "qe-host";
inline constexpr const char* kLockFileName = "qe-host.lock";

// 32 bytes from the system's random source, as 64 hexadecimal digits.
std::string newAccessToken();

// True when the header's value is "Basic " + base64(kBasicUser + ":" + token)
// or "Bearer " + token (scheme names in any case). Compares in constant time.
bool authorized(std::string_view authorization, std::string_view token);

// True when a and b hold the same bytes. The length is compared openly (a secret's length
// is no secret); the bytes in constant time.
bool sameSecret(std::string_view a, std::string_view b);

struct LockInfo {
    long pid = 0;
    uint16_t port = 0;
    std::string token;
};

// The lock file's text: one JSON object with pid, port, url, user and token.
std::string lockText(const LockInfo& info);

// Creates path exclusively; a lock left by a process that no longer runs is
// replaced. False with a message when another live server holds it or the file
// cannot be written.
bool writeLockFile(const std::string& path, const LockInfo& info, std::string* error);
void removeLockFile(const std::string& path);

}  // namespace Tarvik::Host
