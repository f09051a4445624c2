// The physical core count that sizes the runtime's thread pool, read from the
// platform's own topology within the process's affinity.
#include "CpuTopology.h"

#include <gtest/gtest.h>

#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

namespace {

using corvanta::extensions::onnx::physicalCoresInAffinity;

// Restricts this process to its first allowed logical CPU while it lives.
class OneCpuAffinity {
public:
#if defined(_WIN32)
    OneCpuAffinity() {
        DWORD_PTR system = 0;
        GetProcessAffinityMask(GetCurrentProcess(), &previous, &system);
        applied = SetProcessAffinityMask(GetCurrentProcess(), previous & (~previous + 1)) != 0;
    }
    ~OneCpuAffinity() { SetProcessAffinityMask(GetCurrentProcess(), previous); }

private:
    DWORD_PTR previous = 0;
#else
    OneCpuAffinity() {
        CPU_ZERO(&previous);
        if (sched_getaffinity(0, sizeof previous, &previous) != 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &previous)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        applied = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OneCpuAffinity() { sched_setaffinity(0, sizeof previous, &previous); }

private:
    cpu_set_t previous;
#endif

public:
    bool applied = false;
};

TEST(CpuTopology, CountsBetweenOneAndTheLogicalProcessors) {
    const unsigned cores = physicalCoresInAffinity();
    EXPECT_GE(cores, 1u);
    EXPECT_LE(cores, std::thread::hardware_concurrency());
}

TEST(CpuTopology, OneAllowedProcessorIsOneCore) {
    const OneCpuAffinity restricted;
    ASSERT_TRUE(restricted.applied);
    EXPECT_EQ(physicalCoresInAffinity(), 1u);
}

}  // namespace
