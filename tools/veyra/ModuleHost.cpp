/*
 * Loads the Veyra module as a shared library, finds the extension it registered with the extension
 * manager, and makes nodes of its one type through that extension. A fresh factory is fetched for
 * each node. Loading, finding the executable and the default module location differ between
 * Windows and other systems. Both extension and createNode rely on the extension the constructor
 * found.
 */
#include "ModuleHost.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <filesystem>

#include "Utf8Path.h"

namespace veyra::cli {

namespace {

constexpr const char* kExtensionName = "Veyra";
constexpr const char* kNodeTypeName = "Turn";

#if defined(_WIN32)

constexpr const char* kModuleFileName = "CorvantaVeyra.dll";

std::string systemMessage(DWORD code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<char*>(&text), 0, nullptr);
    // A code with no system text becomes "error N" instead; system messages end in a line break,
    // which the loop below trims.
    std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

// The module's dependencies are found beside the module and beside veyra.exe.
void loadModule(const std::string& modulePath) {
    // LOAD_WITH_ALTERED_SEARCH_PATH searches the module's own directory for its dependencies only
    // when it is given an absolute path, so the path is made absolute first.
    const std::filesystem::path path = std::filesystem::absolute(pathFromUtf8(modulePath));
    if (LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) == nullptr) {
        throw HostError("cannot load module " + modulePath + ": " + systemMessage(GetLastError()));
    }
}

std::filesystem::path executablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        // A length equal to the buffer size means the name was cut off, so the buffer doubles, for
        // example from 260 to 520 characters, and the call repeats.
        if (length < buffer.size()) return std::filesystem::path(buffer.substr(0, length));
        buffer.resize(buffer.size() * 2);
    }
}

// CorvantaVeyra.dll beside veyra.exe, where Windows finds DLLs first.
std::filesystem::path moduleBeside(const std::filesystem::path& executable) {
    return executable.parent_path() / kModuleFileName;
}

#else

constexpr const char* kModuleFileName = "libCorvantaVeyra.so";

void loadModule(const std::string& modulePath) {
    // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here with
    // dlerror's reason instead of at a later call. RTLD_LOCAL keeps the module's symbols out of
    // the global namespace.
    if (dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
        const char* reason = dlerror();
        throw HostError("cannot load module " + modulePath + ": " + (reason ? reason : "unknown error"));
    }
}

std::filesystem::path executablePath() {
    std::error_code error;
    // Any error, such as a system without /proc, leaves the path empty.
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable;
}

// lib/libCorvantaVeyra.so beside the bin/ directory of the executable.
std::filesystem::path moduleBeside(const std::filesystem::path& executable) {
    return executable.parent_path().parent_path() / "lib" / kModuleFileName;
}

#endif

}  // namespace

ModuleHost::ModuleHost(const std::string& modulePath) {
    const std::filesystem::path file = pathFromUtf8(modulePath);
    if (!std::filesystem::exists(file)) throw HostError("module not found: " + modulePath);
    // Loading a FIFO or a device would block or read forever.
    if (!std::filesystem::is_regular_file(file)) throw HostError("module is not a regular file: " + modulePath);
    // The module is never unloaded: the registry keeps objects whose code
    // lives in the module, and the module unregisters nothing when unloaded.
    loadModule(modulePath);
    veyraExtension = corvanta::ExtensionManager::getInstance().findExtension(kExtensionName);
    if (!veyraExtension) throw HostError("module " + modulePath + " registered no extension named Veyra");
}

std::unique_ptr<corvanta::Node> ModuleHost::createNode(const corvanta::CVAnyMap& config) {
    std::shared_ptr<corvanta::NodeFactory> factory = veyraExtension->getNodeFactory();
    return std::unique_ptr<corvanta::Node>(factory->createNode(kNodeTypeName, config));
}

std::string ModuleHost::defaultModulePath() {
    const std::filesystem::path executable = executablePath();
    // Without the executable's path the bare file name is used, which the constructor then checks
    // relative to the current directory.
    if (executable.empty()) return kModuleFileName;
    return utf8FromPath(moduleBeside(executable));
}

}  // namespace veyra::cli
