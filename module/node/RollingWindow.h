#pragma once

#include <cstddef>
#include <vector>

namespace corvanta::extensions::veyra {

// The newest `capacity` samples of a stream, in a ring allocated once at
// construction: appending never allocates and never moves the samples already
// held, whatever the block size. Not thread-safe; the node guards it.
class RollingWindow {
public:
    explicit RollingWindow(std::size_t capacity);

    // Appends samples oldest first; once full, each new sample drops the
    // oldest. NaN and infinities enter as silence (0), so one bad value from
    // upstream cannot poison every analysis while it stays in the window.
    void append(const float* samples, std::size_t count);
    void clear() { held = 0; }

    std::size_t size() const { return held; }
    std::size_t capacity() const { return ring.size(); }

    // Writes capacity() values to frame: the held samples oldest first at the
    // end, preceded by zeros when fewer than capacity() are held.
    void copyRightAligned(float* frame) const;

private:
    std::vector<float> ring;
    std::size_t next = 0;  // where the next sample goes
    std::size_t held = 0;
};

}  // namespace corvanta::extensions::veyra
