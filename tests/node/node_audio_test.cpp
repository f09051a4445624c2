// Audio intake: accepted formats, the rolling window and the resampled path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "NodeTestSupport.h"

namespace veyra_test {
namespace {

// The window's capacity in samples. At 16 kHz, which passes through unchanged, that is 8 seconds.
constexpr std::size_t kWindow = 128000;

// 1, 2, 3, ...: every sample tells where it came from.
std::vector<float> ramp(std::size_t count, float first = 1.0f) {
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), first);
    return samples;
}

// log is declared before node, so the capture exists while the node is built and is destroyed
// after it. SetUp clears whatever was logged during construction.
class NodeAudio : public ::testing::Test {
protected:
    LogCapture log;
    VeyraNode node{CVAnyMap{}};

    void SetUp() override { log.clear(); }
};

// Each rate is accepted and the format list is left unchanged. Channel counts 0 and 2 are each
// refused with one error line.
TEST_F(NodeAudio, AcceptsMonoAtAnyRateRefusesOtherChannelCounts) {
    for (uint32_t rate : {8000u, 16000u, 44100u, 48000u}) {
        AudioBusFormatList formats{AudioBusFormat{1, rate}};
        EXPECT_TRUE(node.setBusFormats(formats)) << rate;
        EXPECT_EQ(formats.front(), (AudioBusFormat{1, rate}));
    }
    EXPECT_TRUE(log.lines().empty());

    for (uint32_t channels : {0u, 2u}) {
        AudioBusFormatList formats{AudioBusFormat{channels, 16000}};
        EXPECT_FALSE(node.setBusFormats(formats));
    }
    const LogLine monoOnly = error("[VeyraNode] Only mono audio is supported.");
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{monoOnly, monoOnly}));
}

TEST_F(NodeAudio, WindowKeepsExactlyTheNewestSamples) {
    // 127000 samples with values 1..127000, then 1000 more with values 127001..128000, fill the
    // window exactly.
    Access::append(node, ramp(kWindow - 1000));
    Access::append(node, ramp(1000, kWindow - 999));
    std::vector<float> window = Access::window(node);
    ASSERT_EQ(window.size(), kWindow);  // exactly full: nothing dropped
    EXPECT_EQ(window.front(), 1.0f);
    EXPECT_EQ(window.back(), static_cast<float>(kWindow));

    // The one extra sample pushes out the value 1, so the window starts at 2.
    Access::append(node, {-7.0f});
    window = Access::window(node);
    ASSERT_EQ(window.size(), kWindow);  // one more drops exactly the oldest
    EXPECT_EQ(window.front(), 2.0f);
    EXPECT_EQ(window[kWindow - 2], static_cast<float>(kWindow));
    EXPECT_EQ(window.back(), -7.0f);
}

TEST_F(NodeAudio, BlockLargerThanTheWindowLeavesItsTail) {
    Access::append(node, ramp(10));
    // 133000 samples with values 100..133099 arrive after the first 10. Only the last 128000
    // remain, so the window starts at 100+5000 = 5100.
    Access::append(node, ramp(kWindow + 5000, 100.0f));
    const std::vector<float> window = Access::window(node);
    ASSERT_EQ(window.size(), kWindow);
    EXPECT_EQ(window.front(), 5100.0f);
    EXPECT_EQ(window.back(), static_cast<float>(kWindow + 5099));
}

TEST_F(NodeAudio, TrimmingAndResetKeepTheCapacity) {
    Access::append(node, ramp(kWindow));
    Access::append(node, ramp(512));
    const std::size_t capacity = Access::windowCapacity(node);
    // This append trims the full window; the capacity must stay the same.
    Access::append(node, ramp(512));
    EXPECT_EQ(Access::windowCapacity(node), capacity);

    ASSERT_TRUE(node.callAction("reset", {}));
    EXPECT_TRUE(Access::window(node).empty());
    EXPECT_EQ(Access::windowCapacity(node), capacity);
    Access::append(node, {3.0f, 4.0f});
    EXPECT_EQ(Access::window(node), (std::vector<float>{3.0f, 4.0f}));  // a fresh window
}

// Channel 1's values of 99 must never appear. Zero frames and zero channels each add nothing.
TEST_F(NodeAudio, OnlyChannelZeroOfAResampledBufferCounts) {
    AudioBuffer<float> stereo(2, 3);
    for (uint32_t i = 0; i < 3; ++i) {
        stereo.getWritePointer(0)[i] = static_cast<float>(i + 1);
        stereo.getWritePointer(1)[i] = 99.0f;
    }
    Access::appendBuffer(node, stereo);
    Access::appendBuffer(node, AudioBuffer<float>(1, 0));  // zero frames: nothing
    Access::appendBuffer(node, AudioBuffer<float>());      // no channels: nothing
    EXPECT_EQ(Access::window(node), (std::vector<float>{1.0f, 2.0f, 3.0f}));
}

TEST_F(NodeAudio, NonFiniteSamplesEnterAsSilence) {
    const float inf = std::numeric_limits<float>::infinity();
    // NaN and both infinities become 0. Finite values, down to the smallest denormal, pass
    // unchanged.
    Access::append(node, {0.25f, std::nanf(""), -inf, inf, -0.5f, std::numeric_limits<float>::denorm_min()});
    EXPECT_EQ(Access::window(node),
              (std::vector<float>{0.25f, 0.0f, 0.0f, 0.0f, -0.5f, std::numeric_limits<float>::denorm_min()}));
}

// Feeds samples at `rate` through the host's list-level entry points, in
// blocks of blockFrames; answers whether every block was accepted.
bool deliverSamples(VeyraNode& node, uint32_t rate, const std::vector<float>& samples, uint32_t blockFrames) {
    AudioBusFormatList formats{AudioBusFormat{1, rate}};
    // The format is set first, as a host would do. If it is refused, no block is delivered.
    if (!node.setBusFormats(formats)) return false;
    AudioBuffer<float> block(1, blockFrames);
    AudioBusVector buses(1);
    // The bus refers to `block`, so rewriting `block` before each consume changes what the bus
    // carries.
    buses.getBus(0).setBuffer(&block);
    buses.getBus(0).setFormat(formats.front());
    // Only whole blocks are sent. For example, 500 samples in blocks of 480 deliver one block and
    // drop 20.
    for (std::size_t done = 0; done + blockFrames <= samples.size(); done += blockFrames) {
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(done), blockFrames, block.getWritePointer(0));
        if (!node.consume(buses)) return false;
    }
    return true;
}

std::vector<float> tone(uint32_t rate, double seconds) {
    // Truncates seconds*rate; for example, 2 s at 16000 gives 32000 samples.
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t t = 0; t < samples.size(); ++t) {
        samples[t] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(t) / rate);
    }
    return samples;
}

// Feeds `seconds` of a tone at `rate` through the host's list-level entry points.
void deliver(VeyraNode& node, uint32_t rate, int seconds, uint32_t blockFrames) {
    ASSERT_TRUE(deliverSamples(node, rate, tone(rate, seconds), blockFrames));
}

TEST_F(NodeAudio, SixteenKilohertzPassesThroughUnchanged) {
    deliver(node, 16000, 2, 400);
    const std::vector<float> window = Access::window(node);
    ASSERT_EQ(window.size(), 32000u);
    // Sample 40 equals the generator's own value, so 16 kHz input is not filtered.
    EXPECT_FLOAT_EQ(window[40], 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * 40.0f / 16000.0f));
}

TEST_F(NodeAudio, FortyEightKilohertzIsResampledToAThird) {
    // 144000 frames reduced to a third is about 48000 samples.
    deliver(node, 48000, 3, 4800);  // 144000 frames in
    const std::size_t size = Access::window(node).size();
    EXPECT_NEAR(static_cast<double>(size), 48000.0, 1000.0);  // the converter may hold back its latency
    // A further 10 s is about 160000 samples after resampling, more than the window holds, so it
    // ends full.
    deliver(node, 48000, 10, 4800);
    EXPECT_EQ(Access::window(node).size(), kWindow);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(NodeAudio, AnalysisFramePutsShortRecordingsAfterSilence) {
    EXPECT_EQ(Access::analysisFrame(node), std::vector<float>(kWindow, 0.0f));

    Access::append(node, ramp(16000));
    std::vector<float> frame = Access::analysisFrame(node);
    ASSERT_EQ(frame.size(), kWindow);
    // 16000 samples are right-aligned in 128000, leaving 112000 leading zeros.
    EXPECT_EQ(std::vector<float>(frame.begin(), frame.begin() + 112000), std::vector<float>(112000, 0.0f));
    EXPECT_EQ(std::vector<float>(frame.begin() + 112000, frame.end()), ramp(16000));

    Access::append(node, ramp(kWindow, 5.0f));
    // Once the window is full, the analysis frame equals the window exactly.
    EXPECT_EQ(Access::analysisFrame(node), Access::window(node));
    EXPECT_EQ(Access::window(node).size(), kWindow);
}

// A NaN must not reach the resampler's filter, where it would silence the
// filter's whole length of output: it enters as one silent sample.
TEST_F(NodeAudio, NonFiniteInputIsSilencedBeforeResampling) {
    for (uint32_t rate : {8000u, 48000u}) {
        std::vector<float> input = tone(rate, 1.0);
        const std::size_t at = input.size() / 2;
        // The reference run puts 0 where the bad sample will go. Matching windows show the bad
        // value was replaced by exactly 0 before resampling.
        input[at] = 0.0f;
        VeyraNode reference{CVAnyMap{}};
        ASSERT_TRUE(deliverSamples(reference, rate, input, rate / 100));
        for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
            input[at] = bad;
            VeyraNode fed{CVAnyMap{}};
            ASSERT_TRUE(deliverSamples(fed, rate, input, rate / 100));
            EXPECT_EQ(Access::window(fed), Access::window(reference)) << rate << " Hz, " << bad;
        }
    }
}

// Below 1 kHz nothing of speech is left; above 768 kHz no interface runs.
// Outside that range formats and blocks are refused, and nothing enters.
TEST_F(NodeAudio, RatesOutsideTheSupportedRangeAreRefused) {
    // The bounds 1000 and 768000 are both inclusive.
    for (uint32_t rate : {1000u, 768000u}) {
        AudioBusFormatList formats{AudioBusFormat{1, rate}};
        EXPECT_TRUE(node.setBusFormats(formats)) << rate;
    }
    EXPECT_TRUE(log.lines().empty());
    // The rates tested sit just outside each bound, plus 0 and the uint32 maximum.
    for (uint32_t rate : {0u, 1u, 999u, 768001u, 4294967295u}) {
        log.clear();
        AudioBusFormatList formats{AudioBusFormat{1, rate}};
        EXPECT_FALSE(node.setBusFormats(formats)) << rate;
        EXPECT_FALSE(deliverSamples(node, rate, std::vector<float>(480, 0.25f), 480)) << rate;
        // consume reports the refusal too: a host may skip setBusFormats.
        AudioBuffer<float> block(1, 480);
        AudioBusVector buses(1);
        buses.getBus(0).setBuffer(&block);
        buses.getBus(0).setFormat(AudioBusFormat{1, rate});
        EXPECT_FALSE(node.consume(buses)) << rate;
        EXPECT_FALSE(node.consume(buses)) << rate;  // refused again, logged once
        // Three lines in total: one from setBusFormats, one from deliverSamples' own
        // setBusFormats, and one for both consume calls.
        ASSERT_EQ(log.lines().size(), 3u) << rate;
        for (const LogLine& line : log.lines()) EXPECT_EQ(line.level, LogLevel::Error) << rate;
    }
    // No rate that was refused put any sample into the window.
    EXPECT_TRUE(Access::window(node).empty());
}

}  // namespace
}  // namespace veyra_test
