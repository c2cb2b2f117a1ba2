#include "host/input_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Tarvik::Host {

bool readInputFile(const std::string& path, std::size_t maxBytes, std::string& text,
                   std::string& error) {
    text.clear();
    auto fail = [&](const std::string& problem) {
        text.clear();
        text.shrink_to_fit();
        error = path + ": " + problem;
        return false;
    };
    // Windows' C runtime refuses to open a directory (EACCES), Linux opens it and fails the
    // first read: both are told the same way.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR) {
        return fail("is a directory, not a file");
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return fail(std::string("cannot read the file: ") + std::strerror(errno));
    }
    // A regular file's size is known: one allocation of the right size.
    if ((info.st_mode & S_IFMT) == S_IFREG && static_cast<std::size_t>(info.st_size) <= maxBytes) {
        text.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[65536];
    bool tooLarge = false;
    while (true) {
        const std::size_t room = maxBytes - text.size() + 1;  // one byte past the cap tells
        const std::size_t count =
            std::fread(buffer, 1, room < sizeof buffer ? room : sizeof buffer, file);
        if (count == 0) {
            break;
        }
        if (text.size() + count > maxBytes) {
            tooLarge = true;
            break;
        }
        text.append(buffer, count);
    }
    const int readError = std::ferror(file) != 0 ? errno : 0;
    std::fclose(file);
    if (tooLarge) {
        return fail("larger than " + std::to_string(maxBytes) +
                    " bytes, the input limit (--max-input BYTES raises it)");
    }
    if (readError != 0) {
        return fail(std::string("cannot read the file: ") + std::strerror(readError));
    }
    return true;
}

}  // namespace Tarvik::Host
