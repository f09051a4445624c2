// The audio path allocates nothing once audio flows: a real-time host thread
// must never wait for the allocator. Replaces operator new for this program
// (a separate test program, so the others keep the ordinary one) and counts
// the allocations of the thread that delivers the audio; ONNX Runtime's
// threads, which allocate as they please, are not counted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>

#include "NodeTestSupport.h"

namespace {

long allocationCount = 0;                  // on the audio thread
thread_local bool isAudioThread = false;

void* countedAllocation(std::size_t size) {
    if (isAudioThread) ++allocationCount;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return countedAllocation(size); }
void* operator new[](std::size_t size) { return countedAllocation(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace veyra_test {
namespace {

// 10 ms blocks of a tone; every seventh block carries a NaN, which takes the
// path that cleans a block before resampling.
class BlockSource {
public:
    explicit BlockSource(uint32_t rate) : rate(rate), block(1, rate / 100) {
        buses.getBus(0).setBuffer(&block);
        buses.getBus(0).setFormat(AudioBusFormat{1, rate});
    }

    corvanta::AudioBusList& next() {
        float* samples = block.getWritePointer(0);
        for (uint32_t i = 0; i < block.getNumberOfFrames(); ++i, ++t) {
            samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(t % 100000));
        }
        if (++blocks % 7 == 0) samples[3] = std::nanf("");
        return buses;
    }

private:
    uint32_t rate;
    AudioBuffer<float> block;
    AudioBusVector buses{1};
    uint64_t t = 0;
    uint64_t blocks = 0;
};

TEST(NodeAudioAllocation, ConsumeAllocatesNothingOnceAudioFlows) {
    for (uint32_t rate : {16000u, 48000u, 44100u, 8000u}) {
        VeyraNode node{CVAnyMap{}};
        AudioBusFormatList formats{AudioBusFormat{1, rate}};
        ASSERT_TRUE(node.setBusFormats(formats));
        BlockSource source(rate);
        // The first blocks start the resampler's stream, which sets up its filter.
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(node.consume(source.next()));

        const long before = allocationCount;
        isAudioThread = true;
        for (int i = 0; i < 1500; ++i) ASSERT_TRUE(node.consume(source.next()));  // 15 s: the window wraps
        isAudioThread = false;
        EXPECT_EQ(allocationCount - before, 0) << rate << " Hz";
    }
}

}  // namespace
}  // namespace veyra_test
