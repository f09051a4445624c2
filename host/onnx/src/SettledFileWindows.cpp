/*
 * Builds a Windows model file's cache key from handle information (volume serial, 64-bit file
 * index, size, last write time and creation time) plus the UTF-8 canonical path. It gives no key
 * when the path cannot be resolved, opened or examined, or when the file was written within
 * kSettledSeconds.
 */
#include <windows.h>

#include <cstdint>

#include "SettledFile.h"

namespace corvanta::extensions::onnx {
namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;  // FILETIME counts 100 ns

std::uint64_t ticks(const FILETIME& time) {
    // Joins the two 32-bit halves into one 64-bit count of 100 ns units.
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

// Windows keeps no status-change time: the creation time stands beside the
// last write, and the volume serial and file index say where the file lives.
std::optional<std::string> settledFileKey(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(path, error);
    if (error) return std::nullopt;
    // Access 0 with every share mode only queries metadata and leaves other readers, writers and
    // deleters unaffected. Backup semantics lets the call open directories as well.
    HANDLE file = CreateFileW(canonical.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION status{};
    const bool examined = GetFileInformationByHandle(file, &status) != 0;
    // The handle is closed before either outcome is acted on, so no return path keeps it open.
    CloseHandle(file);
    if (!examined) return std::nullopt;

    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t lastChange = ticks(status.ftLastWriteTime);
    // Only the last write time decides here. A file written 1.5 s ago has lastChange + 20,000,000
    // ticks, which is 5,000,000 past now, so it gets no key.
    if (lastChange + kSettledSeconds * kTicksPerSecond > ticks(now)) return std::nullopt;

    const std::uint64_t index = (static_cast<std::uint64_t>(status.nFileIndexHigh) << 32) | status.nFileIndexLow;
    const std::uint64_t size = (static_cast<std::uint64_t>(status.nFileSizeHigh) << 32) | status.nFileSizeLow;
    // The UTF-8 bytes are copied into a plain std::string, so the key carries the same encoding as
    // on other platforms.
    const std::u8string name = canonical.u8string();
    return "file:" + std::to_string(status.dwVolumeSerialNumber) + ":" + std::to_string(index) + ":" +
           std::to_string(size) + ":" + std::to_string(lastChange) + ":" + std::to_string(ticks(status.ftCreationTime)) +
           ":" + std::string(name.begin(), name.end());
}

}  // namespace corvanta::extensions::onnx
