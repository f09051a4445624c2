"""Windows packed with several transcribed clips, for the CTC head alone.

A training clip fills about a third of the 8-second window; the rest is the
zero padding in front of it. Reading transcripts needs speech, not padding:
a window that holds several clips' audio end to end, with their transcripts
joined by a space, gives the CTC head three to five times the speech per
step. Packed windows carry no end-of-turn label (where one clip ends another
starts); they train the encoder and the CTC head only.
"""
import math

import numpy as np

from veyra_train.model import NUM_FRAMES

FRAMES_PER_SECOND = 100
WORD_GAP = 0  # the space symbol, index 0 in every CTC alphabet


def audio_frames(record):
    """How many of the clip's newest feature frames hold its audio."""
    return min(NUM_FRAMES, math.ceil(record["samples"] / record["rate"] * FRAMES_PER_SECOND))


def packed_windows(features, records, targets, count, rng):
    """`count` windows [count, 80, 800] (float32) of clips drawn from those
    with a target, newest clip at the right edge as in every window, and per
    window its target: the clips' targets in order, joined by WORD_GAP.
    The frames in front of the first clip are its own padding frame."""
    readable = np.array([i for i, target in enumerate(targets) if target is not None])
    windows = np.empty((count, features.shape[1], NUM_FRAMES), np.float32)
    joined = []
    for w in range(count):
        chosen, free = [], NUM_FRAMES
        for i in rng.choice(readable, size=min(len(readable), 16), replace=False):
            frames = audio_frames(records[i])
            if frames <= free:
                chosen.append((i, frames))
                free -= frames
        end = NUM_FRAMES
        for i, frames in reversed(chosen):
            windows[w, :, end - frames:end] = features[i][:, NUM_FRAMES - frames:]
            end -= frames
        windows[w, :, :end] = features[chosen[0][0]][:, :1]  # the first clip's padding
        target = []
        for i, _ in chosen:
            target += ([WORD_GAP] if target else []) + list(targets[i])
        joined.append(target)
    return windows, joined
