// Audio intake: mono input at a supported rate, resampled to 16 kHz into a
// rolling window of the newest kWindowSamples samples.
#include <algorithm>
#include <cmath>
#include <string>

#include "NonFiniteSamples.h"
#include "VeyraNode.h"
#include "corvanta/Logger.h"

namespace corvanta::extensions::veyra {

namespace {

constexpr int kResamplerMaxBlockFrames = 512;
// Input rates the node converts. Below 1 kHz there is no speech band left to
// analyse; above 768 kHz no audio interface delivers. Beyond them the
// resampler's set-up and flush take seconds on the audio thread.
constexpr uint32_t kMinInputRate = 1000;
constexpr uint32_t kMaxInputRate = 768000;
// Blocks with a non-finite sample go to the resampler in cleaned chunks of
// at most this many frames, from a buffer allocated with the node.
constexpr uint32_t kIntakeChunkFrames = 1024;

bool isSupportedRate(uint32_t rate) { return rate >= kMinInputRate && rate <= kMaxInputRate; }

void logUnsupportedRate(uint32_t rate) {
    Logger::error("[VeyraNode] Unsupported sample rate: " + std::to_string(rate) + " Hz (supported: " +
                  std::to_string(kMinInputRate) + " to " + std::to_string(kMaxInputRate) + " Hz).");
}

bool allFinite(const float* samples, uint32_t count) {
    return std::all_of(samples, samples + count, [](float sample) { return std::isfinite(sample); });
}

}  // namespace

void VeyraNode::createResampler() {
    intakeScratch.setSize(1, kIntakeChunkFrames);
    resampler = std::make_unique<AudioGraphResampler>(kSampleRate, kResamplerMaxBlockFrames);
    resampler->setNumberOfBuses(1, 0);
    resampler->setProcessCallback([this](AudioBusList& input, AudioBusList& /*output*/) {
        if (const AudioBuffer<float>* buffer = input.getBus(0).getBuffer()) {
            appendResampledAudio(*buffer);
        }
        return true;
    });
}

bool VeyraNode::setBusFormat(AudioBusFormat& format) {
    if (format.getNumberOfChannels() != 1) {
        Logger::error("[VeyraNode] Only mono audio is supported.");
        return false;
    }
    if (!isSupportedRate(format.getSampleRate())) {
        logUnsupportedRate(format.getSampleRate());
        return false;
    }
    return true;
}

bool VeyraNode::consumeBus(AudioBus& bus) {
    // A host may deliver without asking setBusFormat first. Every block is
    // refused, but logged only when the refused rate changes: a host
    // delivering 100 blocks a second must not flood the log.
    const uint32_t rate = bus.getFormat().getSampleRate();
    if (!isSupportedRate(rate)) {
        if (refusedRate != rate) logUnsupportedRate(rate);
        refusedRate = rate;
        return false;
    }
    refusedRate.reset();
    const AudioBuffer<float>* buffer = bus.getBuffer();
    if (buffer != nullptr && buffer->getNumberOfChannels() > 0 &&
        !allFinite(buffer->getReadPointer(0), buffer->getNumberOfFrames())) {
        return consumeSilencingNonFinite(bus);
    }
    // The input array refers to the delivered buffer; its format tells the
    // resampler the input rate.
    AudioBusArray<1> input;
    AudioBusArray<0> output;
    AudioBus& inputBus = input.getBus(0);
    inputBus.setBuffer(bus.getBuffer());
    inputBus.setFormat(bus.getFormat());
    return resampler->process(input, output);
}

bool VeyraNode::consumeSilencingNonFinite(const AudioBus& bus) {
    const float* samples = bus.getBuffer()->getReadPointer(0);
    const uint32_t total = bus.getBuffer()->getNumberOfFrames();
    AudioBusArray<1> input;
    AudioBusArray<0> output;
    AudioBus& inputBus = input.getBus(0);
    inputBus.setBuffer(&intakeScratch);
    inputBus.setFormat(bus.getFormat());
    for (uint32_t start = 0; start < total; start += kIntakeChunkFrames) {
        const uint32_t frames = std::min(kIntakeChunkFrames, total - start);
        intakeScratch.setSize(1, frames);  // within its first allocation
        copySilencingNonFinite(samples + start, frames, intakeScratch.getWritePointer(0));
        if (!resampler->process(input, output)) return false;
    }
    return true;
}

void VeyraNode::appendResampledAudio(const AudioBuffer<float>& buffer) {
    const uint32_t frames = buffer.getNumberOfFrames();
    if (frames == 0 || buffer.getNumberOfChannels() == 0) {
        return;
    }
    std::lock_guard lock(audioMutex);
    audioBuffer.append(buffer.getReadPointer(0), frames);
}

void VeyraNode::resetAudio() {
    {
        std::lock_guard lock(audioMutex);
        audioBuffer.clear();
    }
    Logger::info("[VeyraNode] Audio buffer cleared.");
}

std::vector<float> VeyraNode::copyAnalysisFrame() {
    std::vector<float> frame(kWindowSamples);
    std::lock_guard lock(audioMutex);
    audioBuffer.copyRightAligned(frame.data());
    return frame;
}

}  // namespace corvanta::extensions::veyra
