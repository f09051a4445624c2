// One "infer" on a full window with the embedded model: feature extraction,
// model run, result line and event, as a host's control thread sees it; and
// the cost of creating a node while another already holds the model.
#include <benchmark/benchmark.h>

#include <memory>

#include "NodeBenchSupport.h"
#include "VeyraNode.h"
#include "corvanta/Logger.h"

namespace {

using corvanta::extensions::veyra::VeyraNode;

void silence(corvanta::LogLevel, const std::string&) {}

void BM_NodeInfer(benchmark::State& state) {
    const corvanta::ScopedLogSink silent(silence);
    VeyraNode node(corvanta::CVAnyMap{});
    veyra_bench::fillWindow(node);

    for (auto _ : state) {
        benchmark::DoNotOptimize(node.callAction("infer", {}));
    }
}
BENCHMARK(BM_NodeInfer)->Unit(benchmark::kMillisecond);

// A host adding a call to a running process: the embedded model is loaded
// already, so only the node itself is built. Destruction is not timed.
void BM_NodeCreateAfterFirst(benchmark::State& state) {
    const corvanta::ScopedLogSink silent(silence);
    const VeyraNode first(corvanta::CVAnyMap{});
    for (auto _ : state) {
        auto node = std::make_unique<VeyraNode>(corvanta::CVAnyMap{});
        state.PauseTiming();
        node.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NodeCreateAfterFirst)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
