/*
 * Builds a POSIX model file's cache key from stat data (device, inode, size, and nanosecond
 * modification and status-change times) plus the canonical path. It gives no key when the path
 * cannot be resolved or stated, or when the file changed within kSettledSeconds.
 */
#include <sys/stat.h>

#include <algorithm>

#include "SettledFile.h"

namespace corvanta::extensions::onnx {
namespace {

bool changedRecently(const struct stat& status) {
    const std::time_t now = std::time(nullptr);
    // Either time counts as a change, and only whole seconds are compared. With now 100 and
    // kSettledSeconds 2, a change at 98 is settled (98 > 98 is false) and one at 99 is not.
    const std::time_t lastChange = std::max(status.st_mtim.tv_sec, status.st_ctim.tv_sec);
    return lastChange > now - kSettledSeconds;
}

}  // namespace

std::optional<std::string> settledFileKey(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(path, error);
    struct stat status {};
    if (error || ::stat(canonical.c_str(), &status) != 0 || changedRecently(status)) return std::nullopt;
    auto nanoseconds = [](const timespec& t) { return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec); };
    return "file:" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
           std::to_string(status.st_size) + ":" + nanoseconds(status.st_mtim) + ":" + nanoseconds(status.st_ctim) +
           ":" + canonical.string();
}

}  // namespace corvanta::extensions::onnx
