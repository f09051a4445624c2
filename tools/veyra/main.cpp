/*
 * Entry point of the veyra tool: it rebuilds the command line as UTF-8, then matches the first
 * argument against a fixed table of commands and hands the matching function only the arguments
 * after the command name. Help, version and a missing or unknown command are handled here before
 * any command runs. A missing or unknown command exits with status 2, and help and version exit
 * with 0.
 */
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

#include "Commands.h"
#include "Version.h"

namespace {

// One dispatch entry, where usage is the text printed after "veyra " in the usage listing.
struct Command {
    const char* name;
    int (*run)(std::span<char* const>);
    const char* usage;
};

// The listing shows commands in this order, and a command is found only by an exact match of its
// name.
constexpr Command kCommands[] = {
    {"detect", veyra::cli::runDetect,
     "detect FILE [--threshold T] [--model PATH] [--every SEC | --on-pause MS] [--at-end] [--json]\n"
     "               [--plot OUT.svg] [--module PATH] [--verbose]"},
    {"info", veyra::cli::runInfo, "info [--module PATH]"},
    {"features", veyra::cli::runFeatures, "features IN.f32 OUT.f32"},
};

void printUsage(std::FILE* out) {
    std::fprintf(out, "usage:\n");
    for (const Command& command : kCommands) std::fprintf(out, "  veyra %s\n", command.usage);
    std::fprintf(out, "  veyra --version\n");
}

// The command line as UTF-8. Windows hands main its arguments in the ANSI
// code page, which cannot hold every file name: read the wide command line.
std::vector<std::string> utf8Arguments(int argc, char** argv) {
#if defined(_WIN32)
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        std::vector<std::string> arguments;
        for (int i = 0; i < count; ++i) {
            const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            // The first call's size includes the terminating NUL, so the string holds size - 1
            // characters. The second call writes size bytes, and its last byte, the NUL, lands on
            // the string's own terminator.
            std::string argument(size > 0 ? size - 1 : 0, '\0');
            if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), size, nullptr, nullptr);
            arguments.push_back(std::move(argument));
        }
        LocalFree(wide);
        return arguments;
    }
#endif
    // Used off Windows, and on Windows if CommandLineToArgvW fails, in which case the ANSI
    // arguments are kept.
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace

int main(int argc, char** argv) {
    // `arguments` owns the strings, and the pointers below point into it, so it must not be
    // resized or modified while argv is in use.
    std::vector<std::string> arguments = utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    // Keeps the argv[argc] == nullptr convention for the rebuilt argument vector.
    pointers.push_back(nullptr);
    argc = static_cast<int>(arguments.size());
    argv = pointers.data();

    // With no command, usage goes to stderr with status 2, while an explicit help request gets it
    // on stdout with status 0.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        printUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::fputs(veyra::cli::versionText().c_str(), stdout);
        return 0;
    }
    for (const Command& command : kCommands) {
        // The span starts after the program and command names, so "veyra info --module X" passes
        // {"--module", "X"}.
        if (std::strcmp(argv[1], command.name) == 0) return command.run(std::span<char* const>(argv + 2, argc - 2));
    }
    std::fprintf(stderr, "veyra: unknown command '%s'\n", argv[1]);
    printUsage(stderr);
    return 2;
}
