// Many nodes in one process, as a voice platform runs one node per live call:
// the memory that 1, 10 and 100 nodes take, and the inferences per second and
// latencies of 1, 2, 8 and 32 nodes inferring at once from their own threads.
//
//   node_load_bench [--seconds S]   both tables (S seconds per throughput row, default 5)
//   node_load_bench --memory N      one row of the memory table, in this fresh process
//
// Each memory row runs in a process of its own, so its peak RSS is its own.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NodeBenchSupport.h"
#include "VeyraNode.h"
#include "corvanta/Logger.h"

extern char** environ;

namespace {

using corvanta::extensions::veyra::VeyraNode;
using Clock = std::chrono::steady_clock;

void silence(corvanta::LogLevel, const std::string&) {}

// A field of /proc/self/status in kilobytes ("VmRSS", "VmHWM").
long statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

// Builds `count` nodes on the embedded model, fills every window and runs one
// "infer" on each, then prints "count rssKB peakKB".
int measureMemory(int count) {
    const corvanta::ScopedLogSink silent(silence);
    std::vector<std::unique_ptr<VeyraNode>> nodes;
    for (int i = 0; i < count; ++i) {
        nodes.push_back(std::make_unique<VeyraNode>(corvanta::CVAnyMap{}));
        veyra_bench::fillWindow(*nodes.back());
    }
    for (auto& node : nodes) node->callAction("infer", {});
    std::printf("%d %ld %ld\n", count, statusKilobytes("VmRSS"), statusKilobytes("VmHWM"));
    return 0;
}

struct MemoryRow {
    int nodes = 0;
    long rssKB = 0;
    long peakKB = 0;
};

// Runs `--memory count` in a child process and reads its one line.
MemoryRow memoryInFreshProcess(int count) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const std::string countText = std::to_string(count);
    char self[] = "/proc/self/exe";
    char option[] = "--memory";
    char* argv[] = {self, option, const_cast<char*>(countText.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    MemoryRow row;
    if (spawned == 0) {
        FILE* output = fdopen(pipeFds[0], "r");
        if (std::fscanf(output, "%d %ld %ld", &row.nodes, &row.rssKB, &row.peakKB) != 3) row = {};
        std::fclose(output);
        waitpid(child, nullptr, 0);
    } else {
        close(pipeFds[0]);
    }
    return row;
}

void printMemoryTable() {
    std::printf("Memory (embedded model, full windows, one infer per node; each row a fresh process)\n");
    std::printf("%8s %12s %12s %22s\n", "nodes", "RSS MB", "peak RSS MB", "per node after 1st MB");
    MemoryRow first;
    for (int count : {1, 10, 100}) {
        const MemoryRow row = memoryInFreshProcess(count);
        if (row.nodes != count) {
            std::printf("%8d  measurement failed\n", count);
            continue;
        }
        if (count == 1) first = row;
        const double perNode = count > 1 ? (row.peakKB - first.peakKB) / 1024.0 / (count - 1) : 0.0;
        std::printf("%8d %12.1f %12.1f %22.2f\n", count, row.rssKB / 1024.0, row.peakKB / 1024.0, perNode);
    }
}

double percentile(std::vector<double>& sorted, double fraction) {
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

// `count` nodes, each inferring in a loop on its own thread for `seconds`.
void printThroughputRow(int count, double seconds) {
    std::vector<std::unique_ptr<VeyraNode>> nodes;
    for (int i = 0; i < count; ++i) {
        nodes.push_back(std::make_unique<VeyraNode>(corvanta::CVAnyMap{}));
        veyra_bench::fillWindow(*nodes.back());
    }
    std::vector<std::vector<double>> latencies(count);
    std::atomic<bool> start{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            while (!start) std::this_thread::yield();
            while (!stop) {
                const auto begin = Clock::now();
                nodes[i]->callAction("infer", {});
                latencies[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
            }
        });
    }
    const auto begin = Clock::now();
    start = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& thread : threads) thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();

    std::vector<double> all;
    std::size_t fewest = SIZE_MAX;
    std::size_t most = 0;
    for (const auto& node : latencies) {
        all.insert(all.end(), node.begin(), node.end());
        fewest = std::min(fewest, node.size());
        most = std::max(most, node.size());
    }
    std::sort(all.begin(), all.end());
    std::printf("%8d %12.1f %10.1f %10.1f %10zu %10zu %10.1f\n", count, static_cast<double>(all.size()) / elapsed,
                percentile(all, 0.5), percentile(all, 0.99), fewest, most, statusKilobytes("VmRSS") / 1024.0);
}

void printThroughputTable(double seconds) {
    std::printf("\nThroughput (embedded model, full windows, every node inferring in a loop, %.0f s per row)\n",
                seconds);
    std::printf("%8s %12s %10s %10s %10s %10s %10s\n", "nodes", "infer/s", "p50 ms", "p99 ms", "min/node", "max/node",
                "RSS MB");
    const corvanta::ScopedLogSink silent(silence);
    for (int count : {1, 2, 8, 32}) printThroughputRow(count, seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--memory") return measureMemory(std::atoi(args[1].c_str()));
    double seconds = 5.0;
    if (args.size() == 2 && args[0] == "--seconds") {
        seconds = std::atof(args[1].c_str());
    } else if (!args.empty()) {
        std::fprintf(stderr, "usage: node_load_bench [--seconds S] | --memory N\n");
        return 2;
    }
    printMemoryTable();
    printThroughputTable(seconds);
    return 0;
}
