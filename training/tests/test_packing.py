"""Windows packed with transcribed clips for the CTC head."""
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from veyra_train.packing import WORD_GAP, audio_frames, packed_windows  # noqa: E402
from veyra_train.phones import PHONES  # noqa: E402
from veyra_train.transcripts import ALPHABET  # noqa: E402


class PackedWindowTest(unittest.TestCase):
    def test_clips_sit_end_to_end_at_the_right_edge_with_their_targets_joined(self):
        seconds = [1.0, 2.5, 3.0, 7.0, 0.5]
        records = [{"samples": int(s * 16000), "rate": 16000} for s in seconds]
        features = np.empty((5, 80, 800), np.float16)
        for i, record in enumerate(records):  # padding -1, then the clip's audio frames at value i
            features[i] = -1.0
            features[i, :, 800 - audio_frames(record):] = i
        targets = [[5, 6], [7], None, [8, 9, 10], [11]]
        windows, joined = packed_windows(features, records, targets, 40, np.random.default_rng(0))
        self.assertEqual(windows.shape, (40, 80, 800))
        for window, target in zip(windows, joined):
            # Read the clips back from the right edge: runs of one value.
            values = list(window[0])
            clips, end = [], 800
            while end > 0 and values[end - 1] >= 0:
                clip = int(values[end - 1])
                frames = audio_frames(records[clip])
                self.assertEqual(values[end - frames:end], [clip] * frames)
                clips.insert(0, clip)
                end -= frames
            self.assertTrue(all(v == -1.0 for v in values[:end]))  # the first clip's padding
            self.assertNotIn(2, clips)  # no transcript, never packed
            self.assertEqual(len(set(clips)), len(clips))
            expected = []
            for clip in clips:
                expected += ([WORD_GAP] if expected else []) + targets[clip]
            self.assertEqual(target, expected)
        self.assertGreater(max(len(t) for t in joined), 4)  # several clips a window

    def test_the_word_gap_is_the_space_of_every_alphabet(self):
        self.assertEqual(ALPHABET[WORD_GAP], " ")
        self.assertEqual(PHONES[WORD_GAP], " ")


if __name__ == "__main__":
    unittest.main()
