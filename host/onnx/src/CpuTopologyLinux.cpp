/*
 * Counts the physical cores this process may run on under Linux by reading each allowed CPU's
 * package and core IDs from sysfs and counting the distinct pairs.
 */
#include <sched.h>

#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "CpuTopology.h"

namespace corvanta::extensions::onnx {
namespace {

// Empty when the file cannot be opened or holds no line.
std::string readFirstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

}  // namespace

// Distinct (package, core) pairs among the CPUs in the affinity mask.
unsigned physicalCoresInAffinity() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return 0;
    // Keyed by package as well, since core IDs repeat across packages: core 0 of packages 0 and 1
    // counts as two.
    std::set<std::pair<std::string, std::string>> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        const std::string topology = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        std::string package = readFirstLine(topology + "physical_package_id");
        std::string core = readFirstLine(topology + "core_id");
        // One missing core ID makes the whole result 0, while an empty package ID is still
        // counted.
        if (core.empty()) return 0;
        cores.emplace(std::move(package), std::move(core));
    }
    return static_cast<unsigned>(cores.size());
}

}  // namespace corvanta::extensions::onnx
