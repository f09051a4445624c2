"""Fish Fillets' dialogue: the scripts' Lua, which voice file speaks which
line, and the labels of Czech and Dutch lines."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from veyra_train import line_labels  # noqa: E402


class CzechDutchLabelTest(unittest.TestCase):
    def test_typographic_closing_quotes_end_a_sentence(self):
        for text in ("Přednáška na téma: ’Existují bohové? aneb buďte v klidu!’",
                     "Řekl „Pojď sem.“", "Ik denk dat het “misbaksel” is.", "Zei hij: »Kom.«"):
            self.assertEqual(line_labels.labels_of(text)["whole"], 1, text)
        # An elided word's apostrophe before the full stop changes nothing.
        self.assertEqual(line_labels.labels_of("Raději bych rychle vypad’.")["whole"], 1)

    def test_a_sentence_closed_by_a_quote_inside_the_line_makes_its_cuts_ambiguous(self):
        for text in ("Zei hij “Kom hier.” Toen ging hij weg.", "Řekl „Pojď.“ A odešel pryč.",
                     "Tak teď už je to jasné - je to ona.", "Co? Nic."):
            self.assertIsNone(line_labels.labels_of(text)["cuts"], text)
        for text in ("Ik denk dat je je afkeer van dat “misbaksel” zult moeten overwinnen.",
                     "Myslím, že tu 'potvoru’ budeš potřebovat.", "Wat is dat in 's hemelsnaam?",
                     "Ik hoop alleen maar dat het niet op m'n kop zal vallen."):
            self.assertEqual(line_labels.labels_of(text)["cuts"], 0, text)

    def test_trailing_and_unfinished_lines_get_no_whole_label(self):
        for text, end in (("Wat een vreselijke dood voor zo'n kleine visje...", "trails"),
                          ("A nebo myškou - někam ukaž levým tlačítkem a když tam můžeme dojet...", "trails"),
                          ("Nejjednodušší by bylo", "none"), ("Mám to být já,", "comma")):
            labels = line_labels.labels_of(text)
            self.assertEqual(labels["end"], end, text)
            self.assertEqual(labels["whole"], 0 if end == "comma" else None, text)


if __name__ == "__main__":
    unittest.main()
