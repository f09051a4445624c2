#pragma once

// Symbols of the host libraries that extension modules link against. A
// library's own build (CMake defines <target>_EXPORTS for it) exports them;
// everyone else imports them, which Windows needs said at compile time.
#if defined(_WIN32)
#define CORVANTA_DLL_EXPORT __declspec(dllexport)
#define CORVANTA_DLL_IMPORT __declspec(dllimport)
#else
#define CORVANTA_DLL_EXPORT __attribute__((visibility("default")))
#define CORVANTA_DLL_IMPORT __attribute__((visibility("default")))
#endif

#if defined(CorvantaSDK_EXPORTS)
#define CORVANTA_API CORVANTA_DLL_EXPORT
#else
#define CORVANTA_API CORVANTA_DLL_IMPORT
#endif
