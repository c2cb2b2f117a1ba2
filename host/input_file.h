// input_file.h — a file the user names, read whole and within a size cap.
//
// Defines: kDefaultMaxInputBytes and readInputFile, which every subcommand uses for the files
// it reads (scenario files, documents to decode, request bodies, the lock file). A directory,
// an unreadable file or one past the cap is a refusal with one line naming the file, never an
// exception; an endless source (/dev/zero, a pipe) stops at the cap.
#pragma once

#include <cstddef>
#include <string>

namespace Tarvik::Host {

// 16 MiB: far beyond any scenario or document written by hand.
inline constexpr std::size_t kDefaultMaxInputBytes = std::size_t{16} << 20;

// Reads at most maxBytes of path into text. False with "PATH: problem" in error when the file
// cannot be opened or read (a directory among them) or holds more than maxBytes; text is then
// empty.
bool readInputFile(const std::string& path, std::size_t maxBytes, std::string& text,
                   std::string& error);

}  // namespace Tarvik::Host
