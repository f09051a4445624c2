"""Phone targets from libespeak-ng: what the CTC head reads when a run
trains on phones."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from veyra_train.phones import PHONES, VOICES, Phonemiser  # noqa: E402


def _spelled(indices):
    return "".join(PHONES[i] for i in indices)


class PhonemiserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.phonemiser = Phonemiser()

    def test_languages_are_read_as_their_own_sounds_without_stress_marks(self):
        encode = self.phonemiser.encode
        self.assertEqual(_spelled(encode("The cat, sat.", "en")), "ðə kæt sæt")
        self.assertEqual(_spelled(encode("Мама", "ru")), "mɑma")
        self.assertEqual(_spelled(encode("Ahoj", "cs")), "ahoj")
        self.assertIn("ʲ", _spelled(encode("Она завела", "ru")))  # soft consonants: Cyrillic read as Russian
        self.assertIsNone(encode("", "en"))
        self.assertIsNone(encode("...", "en"))
        with self.assertRaisesRegex(ValueError, "'xx'"):
            encode("hello", "xx")

    def test_every_language_with_a_voice_is_read(self):
        for language in VOICES:
            with self.subTest(language):
                self.assertIsNotNone(self.phonemiser.encode("papa", language))

    def test_a_text_reads_the_same_whatever_came_before_it(self):
        # The library holds unread punctuation from one text to the next:
        # "risky.." once made the next text begin with "dot".
        alone = self.phonemiser.encode("You are our last hope Joe.", "en")
        for before, language in (("It sounds kind of risky..", "en"), ("Ahoj, jak se máš?", "cs"),
                                 ("Ik denk dat", "nl"), ("Она завела,", "ru")):
            self.phonemiser.encode(before, language)
            self.assertEqual(self.phonemiser.encode("You are our last hope Joe.", "en"), alone, before)


if __name__ == "__main__":
    unittest.main()
