#pragma once

#include <cmath>
#include <cstddef>

namespace corvanta::extensions::veyra {

// Copies count samples, NaN and infinities replaced by silence (0). Hot loop
// on the audio thread: every finite sample is copied bit for bit.
inline void copySilencingNonFinite(const float* from, std::size_t count, float* to) {
    for (std::size_t i = 0; i < count; ++i) {
        to[i] = std::isfinite(from[i]) ? from[i] : 0.0f;
    }
}

}  // namespace corvanta::extensions::veyra
