"""espeak-ng's own word timing: the library's audio against the command's,
word starts against the audio, and synthetic cuts made at them."""
import os
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from veyra_train import audio, voices  # noqa: E402

import make_dataset  # noqa: E402

SENTENCE = "I called the bank this morning, and then we went to the post office."


def _level_db(samples, rate, start, end):
    """Frame levels of samples[start:end] (10 ms frames)."""
    return audio.frame_energy_db(samples[max(0, start):end], rate)


def _cut_job(text, cut_words):
    return {"id": "tts-cut", "split": "val", "language": "en", "source": "tts", "voice": "espeak:en-us",
            "text": text, "label": 0, "cut_words": cut_words, "rate_factor": 1.0, "pitch": 50, "seed": 3}


class WordTimingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.speech, cls.rate, cls.starts = voices.synthesise_with_word_starts("espeak:en-us", SENTENCE, 1.0, 50)

    def test_the_library_speaks_as_the_command_does(self):
        # A variant, a voice selected by its language ("en-gb") and
        # settings away from the defaults, so each must reach the library.
        args = ("espeak:en-gb+f2", "We need eggs, milk and bread.", 1.2, 30)
        library, library_rate, _ = voices.synthesise_with_word_starts(*args)
        command, command_rate = voices.synthesise(*args)
        self.assertEqual(library_rate, command_rate)
        self.assertAlmostEqual(len(library) / len(command), 1.0, delta=0.01)
        shared = min(len(library), len(command))
        self.assertGreater(np.corrcoef(library[:shared], command[:shared])[0, 1], 0.99)

    def test_each_word_starts_once_in_order_within_the_audio(self):
        self.assertEqual(len(self.starts), len(SENTENCE.split()))
        self.assertNotIn(None, self.starts)
        self.assertTrue(all(a < b for a, b in zip(self.starts, self.starts[1:])), self.starts)
        self.assertLess(self.starts[0], 0.1 * self.rate)
        self.assertLess(self.starts[-1], len(self.speech) - 0.2 * self.rate)

    def test_a_word_starts_where_its_sound_starts(self):
        # "to" after "went" (a stop's closure) and "and" after "morning," (a
        # comma's pause): the audio dips at the word start, between the
        # loud words either side, so the start is neither early nor late by
        # a word.
        for index in (6, 10):
            start = self.starts[index]
            at_start = _level_db(self.speech, self.rate, start - int(0.01 * self.rate), start + int(0.02 * self.rate))
            before = _level_db(self.speech, self.rate, start - int(0.4 * self.rate), start)
            after = _level_db(self.speech, self.rate, start, start + int(0.15 * self.rate))
            self.assertLess(at_start.min(), before.max() - 20.0, SENTENCE.split()[index])
            self.assertLess(at_start.min(), after.max() - 20.0, SENTENCE.split()[index])

    def test_words_espeak_joins_or_splits_are_aligned_by_their_text(self):
        # espeak-ng reads "in the" as one word and "25" as two.
        _, _, joined = voices.synthesise_with_word_starts("espeak:en-us", "Put the boxes in the garage.", 1.0, 50)
        self.assertIsNone(joined[4])
        self.assertNotIn(None, joined[:4] + joined[5:])
        _, _, split = voices.synthesise_with_word_starts("espeak:en-us", "It costs 25 dollars today.", 1.0, 50)
        self.assertEqual(len(split), 5)
        self.assertNotIn(None, split)
        self.assertTrue(all(a < b for a, b in zip(split, split[1:])), split)

    def test_a_voice_without_word_events_is_refused_by_name(self):
        with self.assertRaisesRegex(ValueError, "flite:kal"):
            voices.synthesise_with_word_starts("flite:kal", "Hello.", 1.0, 50)


class WordEventCutTest(unittest.TestCase):
    def test_the_cut_keeps_the_words_before_it_and_none_after(self):
        speech, rate, starts = voices.synthesise_with_word_starts("espeak:en-us", SENTENCE, 1.0, 50)
        cut, cut_rate = make_dataset.word_event_cut(_cut_job(SENTENCE, 10))  # "... we went" | "to"
        self.assertEqual(cut_rate, rate)
        onset, _ = audio.speech_bounds(speech, rate)
        end = onset + len(cut)
        self.assertLessEqual(end, starts[10])
        # Only the quiet before "to" is left out: "went" ends within 100 ms.
        self.assertGreater(end, starts[10] - 0.1 * rate)

    def test_cut_clips_record_how_the_cut_was_found_and_skip_a_joined_word(self):
        text = "Put the boxes in the garage."
        with tempfile.TemporaryDirectory() as out:
            os.makedirs(os.path.join(out, "audio"))
            # "garage" has a start of its own; "the" after "in" has none.
            record, = make_dataset.run_tts_job(_cut_job(text, 5), out)
            self.assertEqual(make_dataset.run_tts_job(_cut_job(text, 4), out), [])
            clip = np.fromfile(os.path.join(out, "audio", record["id"] + ".f32"), np.float32)
        self.assertEqual((record["label"], record["kind"]), (0, "cut:word-event:the"))
        self.assertEqual(len(clip), record["samples"])


if __name__ == "__main__":
    unittest.main()
