#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veyra::cli {

// The command takes and prints paths as UTF-8 on every platform (on Windows
// main converts its wide command line). The file system calls need them as
// paths: on Windows a narrow path would go through the ANSI code page, which
// cannot name every file; elsewhere the bytes pass unchanged.
inline std::filesystem::path pathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace veyra::cli
