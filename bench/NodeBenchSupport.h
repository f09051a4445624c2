#pragma once

#include <cmath>
#include <cstdint>

#include "VeyraNode.h"

namespace veyra_bench {

// Fills the node's whole 8-second window with a 16 kHz tone through the audio
// path, so "infer" analyses a full window as it would in a call.
inline void fillWindow(corvanta::extensions::veyra::VeyraNode& node) {
    corvanta::AudioBusFormatList formats{corvanta::AudioBusFormat{1, 16000}};
    node.setBusFormats(formats);
    corvanta::AudioBuffer<float> block(1, 16000);
    for (uint32_t i = 0; i < 16000; ++i) block.getWritePointer(0)[i] = 0.3f * std::sin(0.2f * static_cast<float>(i));
    corvanta::AudioBusVector buses(1);
    buses.getBus(0).setBuffer(&block);
    buses.getBus(0).setFormat(formats.front());
    for (int second = 0; second < 8; ++second) node.consume(buses);
}

}  // namespace veyra_bench
