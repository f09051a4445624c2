#include "RollingWindow.h"

#include <algorithm>

#include "NonFiniteSamples.h"

namespace corvanta::extensions::veyra {

RollingWindow::RollingWindow(std::size_t capacity) : ring(capacity, 0.0f) {}

void RollingWindow::append(const float* samples, std::size_t count) {
    const std::size_t size = ring.size();
    // For example, with capacity 4, appending 6 samples skips the first 2 and writes only the last
    // 4.
    if (count > size) {  // only the newest `size` samples can stay
        samples += count - size;
        count = size;
    }
    // With size 10, next 8 and count 5: beforeWrap is 2, so slots 8 and 9 are filled, the other 3
    // samples go to slots 0 to 2, and next becomes 13 % 10 = 3.
    const std::size_t beforeWrap = std::min(count, size - next);
    copySilencingNonFinite(samples, beforeWrap, ring.data() + next);
    copySilencingNonFinite(samples + beforeWrap, count - beforeWrap, ring.data());
    next = (next + count) % size;
    held = std::min(held + count, size);
}

void RollingWindow::copyRightAligned(float* frame) const {
    const std::size_t size = ring.size();
    const std::size_t padding = size - held;
    std::fill(frame, frame + padding, 0.0f);
    // The oldest held sample sits `held` places before `next`, wrapping.
    const std::size_t oldest = (next + size - held) % size;
    const std::size_t beforeWrap = std::min(held, size - oldest);
    std::copy_n(ring.data() + oldest, beforeWrap, frame + padding);
    std::copy_n(ring.data(), held - beforeWrap, frame + padding + beforeWrap);
}

}  // namespace corvanta::extensions::veyra
