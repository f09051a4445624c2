// Loads the built module the way a host does (dlopen, or LoadLibrary on
// Windows) and checks what the module registers, what its factories describe
// and create, and what it exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#else
#include <dlfcn.h>
#endif

#include "corvanta/Extension.h"
#include "corvanta/Logger.h"

namespace {

using corvanta::CVAny;
using corvanta::CVAnyMap;
using corvanta::Extension;
using corvanta::ExtensionManager;
using corvanta::Node;
using corvanta::NodeFactory;
using corvanta::NodeTypeInfo;

// VEYRA_MODULE_PATH is defined by the build. openModule and the nm command in exportedNames both
// use it, so the test inspects the same file it loads.
constexpr const char* kModulePath = VEYRA_MODULE_PATH;
// Kept in its exported linker form because findSymbol looks names up exactly as exported. The load
// test calls it as a function that takes and returns nothing.
constexpr const char* kLoadSymbol = "_ZN8corvanta10extensions5veyra14VeyraExtension4loadEv";
// The anchor is exported under a plain unmangled name, and the export test allows it by this exact
// string.
constexpr const char* kAnchorSymbol = "cv_extension_anchor_CorvantaVeyra";

// Holds the handle plus the registry's extension count taken just before and just after opening.
// Their difference shows what loading alone registered.
struct LoadedModule {
    void* handle = nullptr;
    std::size_t extensionsBefore = 0;
    std::size_t extensionsAfter = 0;
};

#if defined(_WIN32)

// Makes the path absolute, so LoadLibraryW loads this file rather than one found through its
// search order. On Windows the path's c_str is wide, which matches the W entry point.
void* openModule(const char* path) {
    return LoadLibraryW(std::filesystem::absolute(path).c_str());
}

// Casts GetProcAddress's function-pointer result to void*, so callers use the same signature as
// dlsym on the other platform.
void* findSymbol(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

// GetLastError holds only the thread's most recent error code, so this is meaningful only when
// called right after the failed load.
std::string loadError() { return "LoadLibrary failed with error " + std::to_string(GetLastError()); }

// __cxa_demangle returns malloc'd text, hence std::free as the deleter. A nonzero status, as for a
// plain C name like the anchor, falls back to the name as given.
std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 ? text.get() : name;
}

// The export directory of a loaded DLL; null when it exports nothing.
const IMAGE_EXPORT_DIRECTORY* exportDirectory(void* module) {
    // The handle LoadLibrary returns is the base address of the mapped image, so every RVA in the
    // headers is added directly to it.
    const auto* base = static_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // e_lfanew is the offset of the NT headers from the start of the DOS header.
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory.Size == 0) return nullptr;
    return reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
}

// The names in the export directory of the loaded DLL, demangled.
std::vector<std::string> exportedNames(void* module) {
    const auto* base = static_cast<const unsigned char*>(module);
    const IMAGE_EXPORT_DIRECTORY* exports = exportDirectory(module);
    std::vector<std::string> names;
    if (exports == nullptr) return names;
    // AddressOfNames is the RVA of an array of NumberOfNames RVAs. Each of those points at a
    // NUL-terminated export name.
    const auto* nameOffsets = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        names.push_back(demangled(reinterpret_cast<const char*>(base + nameOffsets[i])));
    }
    return names;
}

#else

// RTLD_NOW resolves every symbol inside dlopen, so an unresolved dependency fails here instead of
// at the first call. RTLD_LOCAL keeps the module's symbols out of the global scope.
void* openModule(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

void* findSymbol(void* module, const char* name) { return dlsym(module, name); }

// dlerror returns null when no error has occurred since its last call, and reading the message
// clears it. In either case this yields an empty string.
std::string loadError() {
    const char* reason = dlerror();
    return reason ? reason : "";
}

// The module's dynamic symbols as nm lists them, demangled.
std::vector<std::string> exportedNames(void*) {
    // Single quotes keep a path with spaces in one shell word. -D reads the dynamic symbol table,
    // --defined-only drops imports, and -C demangles.
    const std::string command = std::string("nm -D --defined-only -C '") + kModulePath + "'";
    // pclose runs when the function returns and waits for nm. If popen fails, the result is an
    // empty list, which the export test reports as no symbols.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<std::string> symbols;
    if (!pipe) return symbols;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        // "<address> <type> <name>"
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // The name is everything after the second blank, so demangled names containing spaces stay
        // whole. For example, "0000000000001139 T vtable for X" yields "vtable for X". A line with
        // fewer than two blanks is skipped.
        const auto firstBlank = text.find(' ');
        const auto secondBlank = text.find(' ', firstBlank + 1);
        if (secondBlank == std::string::npos) continue;
        symbols.push_back(text.substr(secondBlank + 1));
    }
    return symbols;
}

#endif

// Loaded once per process and never unloaded: the registry keeps objects
// whose code lives in the module.
const LoadedModule& loadedModule() {
    // The function-local static is initialised once, thread-safely, on first use. Every later call
    // returns the same snapshot, even after a failed load, which leaves the handle null.
    static const LoadedModule module = [] {
        // Set before opening, so it also applies to anything the module logs while loading.
        corvanta::Logger::setMinimumLevel(corvanta::LogLevel::Error);
        LoadedModule loaded;
        // Both counts are taken right around openModule, before any test calls into the module.
        loaded.extensionsBefore = ExtensionManager::getInstance().getExtensions().size();
        loaded.handle = openModule(kModulePath);
        loaded.extensionsAfter = ExtensionManager::getInstance().getExtensions().size();
        return loaded;
    }();
    return module;
}

// Uses EXPECT because ASSERT cannot appear in a function that returns a value. When loading
// failed, findExtension's result still reaches the caller, which must check it for null.
std::shared_ptr<Extension> veyraExtension() {
    EXPECT_NE(loadedModule().handle, nullptr) << loadError();
    return ExtensionManager::getInstance().findExtension("Veyra");
}

TEST(ModuleLoading, RegistersExactlyOneExtensionByItself) {
    const LoadedModule& module = loadedModule();
    ASSERT_NE(module.handle, nullptr) << loadError();
    // Zero before opening means any registered extension must come from the module itself.
    EXPECT_EQ(module.extensionsBefore, 0u);
    EXPECT_EQ(module.extensionsAfter, 1u);

    const std::shared_ptr<Extension> extension = veyraExtension();
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(extension->getName(), "Veyra");
    EXPECT_EQ(extension->getDescription(), "Veyra detection for identifying speaker turn changes in audio.");
}

// The anchor, even called twice, leaves the registry unchanged. Each call to load appends one more
// extension named Veyra.
TEST(ModuleLoading, ExportedLoadRegistersAnotherExtensionAndAnchorDoesNothing) {
    ASSERT_NE(veyraExtension(), nullptr);
    auto load = reinterpret_cast<void (*)()>(findSymbol(loadedModule().handle, kLoadSymbol));
    auto anchor = reinterpret_cast<void (*)()>(findSymbol(loadedModule().handle, kAnchorSymbol));
    ASSERT_NE(load, nullptr);
    ASSERT_NE(anchor, nullptr);

    const auto before = ExtensionManager::getInstance().getExtensions();
    anchor();
    anchor();
    EXPECT_EQ(ExtensionManager::getInstance().getExtensions().size(), before.size());

    load();
    const auto after = ExtensionManager::getInstance().getExtensions();
    ASSERT_EQ(after.size(), before.size() + 1);
    // after.back() is the appended extension and before.front() is the one from loading, so a
    // match would mean load reused the existing object.
    EXPECT_NE(after.back(), before.front());
    EXPECT_EQ(after.back()->getName(), "Veyra");
}

TEST(NodeFactory, EveryCallMakesADistinctFactoryDescribingTheOneNodeType) {
    const std::shared_ptr<Extension> extension = veyraExtension();
    ASSERT_NE(extension, nullptr);
    std::shared_ptr<NodeFactory> first = extension->getNodeFactory();
    std::shared_ptr<NodeFactory> second = extension->getNodeFactory();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    // A count of 1 means `first` is the only owner. If the extension cached its factory, the count
    // would be 2.
    EXPECT_EQ(first.use_count(), 1) << "the extension must not keep its factories";
    EXPECT_EQ(first->getName(), "Veyra");

    // Fields follow NodeTypeInfo's aggregate order; the four trailing members are expected to be
    // empty.
    const NodeTypeInfo expected{
        "Veyra", "Turn", "Veyra", "Detects end-of-turn in conversational audio using the Veyra ONNX model.",
        {"Voice", "AI"}, {}, {}, {}, {}};
    ASSERT_EQ(first->getNodeTypes().size(), 1u);
    EXPECT_EQ(first->getNodeTypes().front(), expected);
    EXPECT_EQ(first->getNodeTypes(), second->getNodeTypes());

    // Dropping `first` must leave `second`'s description intact, so it cannot depend on another
    // factory still being alive.
    first.reset();
    EXPECT_EQ(second->getNodeTypes().front(), expected);
}

TEST(NodeFactory, NodesAreIndependentAndOutliveTheirFactory) {
    std::shared_ptr<NodeFactory> factory = veyraExtension()->getNodeFactory();
    // createNode hands over a raw pointer that the caller owns, hence unique_ptr. The empty config
    // here gives the default threshold checked below.
    std::unique_ptr<Node> first(factory->createNode("Turn", {}));
    std::unique_ptr<Node> second(factory->createNode("Turn", CVAnyMap{{"threshold", CVAny(0.25f)}}));
    // The factory is released before either node is used, so the nodes must work without it.
    factory.reset();

    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_FLOAT_EQ(CVAny::convert<float>(first->getValue("threshold").value()), 0.5f);
    EXPECT_FLOAT_EQ(CVAny::convert<float>(second->getValue("threshold").value()), 0.25f);

    // Infer succeeds even with no audio fed, and the answer still carries both keys.
    const auto answer = first->callAction("infer", {});
    ASSERT_TRUE(answer.isSuccess());
    const auto result = CVAny::convert<CVAnyMap>(answer.value());
    EXPECT_TRUE(result.contains("probability"));
    EXPECT_TRUE(result.contains("isTurnComplete"));
}

TEST(NodeFactory, MissingModelFileReachesTheCallerOfCreateNode) {
    const std::string path = "/nonexistent/veyra-model.onnx";
    const std::shared_ptr<NodeFactory> factory = veyraExtension()->getNodeFactory();
    Node* node = nullptr;
    try {
        // A missing model must throw runtime_error out of createNode.
        node = factory->createNode("Turn", CVAnyMap{{"modelPath", CVAny(path)}});
        ADD_FAILURE() << "createNode returned instead of throwing";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "[VeyraNode] Model file not found: " + path);
    }
    EXPECT_EQ(node, nullptr);
    // Frees a node if createNode returned one; deleting null does nothing.
    delete node;
}

// The module's exported symbols, demangled and without ABI tags.
std::vector<std::string> exportedSymbols() {
    // On Linux the handle is ignored, because the names come from running nm on the module file.
    std::vector<std::string> symbols = exportedNames(loadedModule().handle);
    for (std::string& name : symbols) {
        // Functions returning std::string carry an ABI tag that says nothing about visibility.
        for (auto tag = name.find("[abi:cxx11]"); tag != std::string::npos; tag = name.find("[abi:cxx11]")) {
            name.erase(tag, std::string("[abi:cxx11]").size());
        }
    }
    return symbols;
}

// rfind starting at position 0 can only match at index 0, so this is a prefix test.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Accepts members of the extension class plus its vtable, typeinfo and typeinfo-name entries, in
// the form nm -C prints them.
bool isExtensionSymbol(const std::string& symbol) {
    const std::string extension = "corvanta::extensions::veyra::VeyraExtension";
    return startsWith(symbol, extension + "::") || symbol == "vtable for " + extension ||
           symbol == "typeinfo for " + extension || symbol == "typeinfo name for " + extension;
}

// Vague-linkage instantiations the C++ ABI emits for the exported class
// (its shared_ptr control block) and the linker's own markers.
bool isAbiNecessity(const std::string& symbol) {
    // These are the linker-defined markers nm lists for an ELF shared object.
    static const std::vector<std::string> linkerMarkers = {"_init", "_fini", "_edata", "_end", "__bss_start"};
    for (const std::string& marker : linkerMarkers) {
        if (symbol == marker) return true;
    }
    // Accepts anything in namespace std, such as template instantiations for the class's
    // shared_ptr. Names from the module's own namespace do not pass here.
    return startsWith(symbol, "std::") || startsWith(symbol, "vtable for std::") ||
           startsWith(symbol, "typeinfo for std::") || startsWith(symbol, "typeinfo name for std::");
}

// The check runs both ways: each required name must be present, and each present name must be
// allowed.
TEST(ModuleExports, OnlyTheExtensionClassAndTheAnchor) {
    const std::vector<std::string> symbols = exportedSymbols();
    ASSERT_FALSE(symbols.empty()) << "no exported symbols found in " << kModulePath;

    // Names are in their demangled form with ABI tags already stripped, so getName() matches
    // whatever type it returns.
    const std::vector<std::string> required = {
        "cv_extension_anchor_CorvantaVeyra",
        "corvanta::extensions::veyra::VeyraExtension::VeyraExtension()",
        "corvanta::extensions::veyra::VeyraExtension::~VeyraExtension()",
        "corvanta::extensions::veyra::VeyraExtension::getName()",
        "corvanta::extensions::veyra::VeyraExtension::getDescription()",
        "corvanta::extensions::veyra::VeyraExtension::getNodeFactory()",
        "corvanta::extensions::veyra::VeyraExtension::load()",
        "vtable for corvanta::extensions::veyra::VeyraExtension",
    };
    for (const std::string& name : required) {
        EXPECT_NE(std::find(symbols.begin(), symbols.end(), name), symbols.end()) << "not exported: " << name;
    }
    for (const std::string& symbol : symbols) {
        // Even an allowed symbol is also scanned for internal names. A std:: instantiation
        // mentioning VeyraNode would pass the first check but fail the second.
        const bool allowed = symbol == kAnchorSymbol || isExtensionSymbol(symbol) || isAbiNecessity(symbol);
        EXPECT_TRUE(allowed) << "unexpected export: " << symbol;
        for (const char* internal : {"VeyraNode", "MelFeatureExtractor", "kEmbeddedModel"}) {
            EXPECT_EQ(symbol.find(internal), std::string::npos) << "internal symbol exported: " << symbol;
        }
    }
}

#if defined(_WIN32)
TEST(ModuleExports, TheExportTableNamesTheModuleCorvantaVeyraDll) {
    ASSERT_NE(loadedModule().handle, nullptr) << loadError();
    // The export directory's Name field is the RVA of the DLL name that the linker recorded.
    const IMAGE_EXPORT_DIRECTORY* exports = exportDirectory(loadedModule().handle);
    ASSERT_NE(exports, nullptr);
    const auto* base = static_cast<const unsigned char*>(loadedModule().handle);
    EXPECT_STREQ(reinterpret_cast<const char*>(base + exports->Name), "CorvantaVeyra.dll");
}
#endif

}  // namespace
