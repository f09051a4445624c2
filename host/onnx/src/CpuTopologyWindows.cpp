#include <windows.h>

#include <cstddef>
#include <vector>

#include "CpuTopology.h"

namespace corvanta::extensions::onnx {

// Cores of which at least one logical processor is in the process affinity
// mask. That mask covers the process's primary processor group only, the one
// its threads start in, so cores of other groups never count.
unsigned physicalCoresInAffinity() {
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) || processMask == 0) return 0;
    GROUP_AFFINITY thread{};
    if (!GetThreadGroupAffinity(GetCurrentThread(), &thread)) return 0;
    const WORD group = thread.Group;

    DWORD length = 0;
    GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &length);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || length == 0) return 0;
    std::vector<std::byte> buffer(length);
    auto* first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
    if (!GetLogicalProcessorInformationEx(RelationProcessorCore, first, &length)) return 0;

    unsigned cores = 0;
    for (DWORD offset = 0; offset < length;) {
        const auto* entry = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data() + offset);
        for (WORD i = 0; i < entry->Processor.GroupCount; ++i) {
            const GROUP_AFFINITY& affinity = entry->Processor.GroupMask[i];
            if (affinity.Group == group && (affinity.Mask & processMask) != 0) {
                ++cores;
                break;
            }
        }
        offset += entry->Size;
    }
    return cores;
}

}  // namespace corvanta::extensions::onnx
