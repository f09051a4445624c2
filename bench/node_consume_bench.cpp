// One block of audio through a node whose window is full, as the host's audio
// thread delivers it: the resampler and the append to the rolling window.
#include <benchmark/benchmark.h>

#include <cmath>

#include "VeyraNode.h"
#include "corvanta/Logger.h"

namespace {

using corvanta::extensions::veyra::VeyraNode;

// Arguments: the input rate and the frames per block.
void BM_NodeConsume(benchmark::State& state) {
    const corvanta::ScopedLogSink silent([](corvanta::LogLevel, const std::string&) {});
    const auto rate = static_cast<uint32_t>(state.range(0));
    const auto frames = static_cast<uint32_t>(state.range(1));
    VeyraNode node(corvanta::CVAnyMap{});
    corvanta::AudioBusFormatList formats{corvanta::AudioBusFormat{1, rate}};
    node.setBusFormats(formats);

    corvanta::AudioBuffer<float> block(1, frames);
    for (uint32_t i = 0; i < frames; ++i) block.getWritePointer(0)[i] = 0.3f * std::sin(0.2f * static_cast<float>(i));
    corvanta::AudioBusVector buses(1);
    buses.getBus(0).setBuffer(&block);
    buses.getBus(0).setFormat(formats.front());
    // Nine seconds fill the window: every timed block moves it on.
    for (uint64_t fed = 0; fed < 9ull * rate; fed += frames) node.consume(buses);

    for (auto _ : state) {
        benchmark::DoNotOptimize(node.consume(buses));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}
BENCHMARK(BM_NodeConsume)
    ->ArgNames({"rate", "frames"})
    ->Args({16000, 1})
    ->Args({16000, 160})
    ->Args({48000, 480})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
