"""festvox-ru's reader, the words before each labelled pause, Russian
transliteration, and which detected pauses make cut clips."""
import os
import sys
import tempfile
import unittest
import wave

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from veyra_train import audio, construction, festvox_ru, line_clips, russian, transcripts  # noqa: E402
from veyra_train.festvox_ru import FestvoxRuError  # noqa: E402

import make_festvox_ru_dataset  # noqa: E402

RATE = 16000


def _write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def _lab(phones, header="separator ;\nnfields 1\n#\n"):
    """Label text from (end time, phone) pairs."""
    return header + "".join(f"{end:.5f} 125 {phone}\n" for end, phone in phones)


def _segments(phones):
    """Segments of (end time, phone) pairs, as read_labels makes them."""
    starts = [0.0] + [end for end, _ in phones[:-1]]
    return tuple(festvox_ru.Segment(start, end, phone) for start, (end, phone) in zip(starts, phones))


def _write_wav(path, samples):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, "wb") as w:
        w.setnchannels(1), w.setsampwidth(2), w.setframerate(RATE)
        w.writeframes((samples * 32767).astype("<i2").tobytes())


def _tone(seconds):
    return (0.3 * np.sin(2 * np.pi * 180 * np.arange(int(round(seconds * RATE))) / RATE)).astype(np.float32)


def _silence(seconds):
    return np.zeros(int(round(seconds * RATE)), np.float32)


# "Mama myla ramu": a labelled pause after "mama" whose label starts 60 ms
# after the sound dies away (as the package's do), and a 250 ms gap inside
# "ramu" that the labels give to the phone "m", so no pause of the speaker.
FIXTURE_AUDIO = [_silence(0.3), _tone(0.6), _silence(0.4), _tone(0.8), _silence(0.25), _tone(0.25), _silence(0.4)]
FIXTURE_PHONES = [(0.3, "pau"), (0.45, "m"), (0.6, "a"), (0.75, "m"), (0.96, "a"), (1.3, "pau"),
                  (1.45, "m"), (1.6, "y"), (1.75, "l"), (1.9, "a"), (2.0, "r"), (2.1, "aa"),
                  (2.35, "m"), (2.6, "u"), (2.8, "pau"), (3.0, "pau")]


def _voice(folder, text="Мама мыла р+аму."):
    _write(os.path.join(folder, "etc", "txt.done.data"), f'( ru_0001 "{text}" )\n')
    _write(os.path.join(folder, "lab", "ru_0001.lab"), _lab(FIXTURE_PHONES))
    _write_wav(os.path.join(folder, "wav", "ru_0001.wav"), np.concatenate(FIXTURE_AUDIO))
    return festvox_ru.read_voice(folder)[0]


class ReaderTest(unittest.TestCase):
    def test_texts_labels_and_audio_are_read(self):
        with tempfile.TemporaryDirectory() as folder:
            recording = _voice(folder)
            self.assertEqual(recording.text, "Мама мыла раму.")  # stress mark gone
            self.assertEqual(recording.segments[:2], (festvox_ru.Segment(0.0, 0.3, "pau"),
                                                      festvox_ru.Segment(0.3, 0.45, "m")))
            self.assertEqual(len(recording.segments), len(FIXTURE_PHONES))
            samples, rate = audio.read_wav(recording.wav_path)
            self.assertEqual((len(samples), rate), (sum(map(len, FIXTURE_AUDIO)), RATE))
            self.assertAlmostEqual(float(samples.max()), 0.3, delta=0.01)

    def test_a_malformed_text_line_is_refused_naming_file_and_line(self):
        cases = {'( ru_0002 Мама мыла раму. )': "not a", '( ru_0001 "Снова." )': "second time",
                 '( ru_0002 " - " )': "no words"}
        with tempfile.TemporaryDirectory() as folder:
            for line, problem in cases.items():
                path = _write(os.path.join(folder, "txt.done.data"), f'( ru_0001 "Мама."  )\n\n{line}\n')
                with self.assertRaisesRegex(FestvoxRuError, f"txt.done.data:3: .*{problem}"):
                    festvox_ru.read_texts(path)
            with open(path, "wb") as f:
                f.write('( ru_0001 "Мама." )\n'.encode("cp1251"))
            with self.assertRaisesRegex(FestvoxRuError, "txt.done.data:1: not UTF-8"):
                festvox_ru.read_texts(path)

    def test_a_malformed_label_file_is_refused_naming_file_and_line(self):
        cases = {"0.4 125": "expected 'END_TIME", "0.4x 125 a": "not a number",
                 "0.1 125 a": "before the phone's start 0.3", "nan 125 a": "before"}
        with tempfile.TemporaryDirectory() as folder:
            for line, problem in cases.items():
                path = _write(os.path.join(folder, "x.lab"), f"#\n0.3 125 pau\n{line}\n")
                with self.assertRaisesRegex(FestvoxRuError, f"x.lab:3: .*{problem}"):
                    festvox_ru.read_labels(path)
            path = _write(os.path.join(folder, "x.lab"), "0.3 125 pau\n")
            with self.assertRaisesRegex(FestvoxRuError, "x.lab: no '#' line"):
                festvox_ru.read_labels(path)
            with self.assertRaisesRegex(FestvoxRuError, "missing.lab: "):
                festvox_ru.read_labels(os.path.join(folder, "missing.lab"))


class TransliterationTest(unittest.TestCase):
    def test_every_cyrillic_letter_becomes_latin_the_ctc_head_can_read(self):
        self.assertEqual(russian.transliterate("Щука, ёж и подъезд. Юля-Эхо!"), "Shchuka, yozh i pod'ezd. Yulya-Ekho!")
        letters = "абвгдеёжзийклмнопрстуфхцчшщъыьэюя"
        for text in (letters, letters.upper()):
            latin = russian.transliterate(text)
            self.assertTrue(set(latin) <= set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'"), latin)
            self.assertEqual(transcripts.normalise(latin), latin.lower())

    def test_a_prefix_is_the_words_before_without_closing_punctuation(self):
        text = "Корреспондент, - американской газеты, Арчибальд."
        self.assertEqual(russian.words(text), ["Корреспондент,", "американской", "газеты,", "Арчибальд."])
        self.assertEqual(russian.prefix(text, 1), "Корреспондент")
        self.assertEqual(russian.prefix(text, 3), "Корреспондент, американской газеты")


class PauseWordsTest(unittest.TestCase):
    def test_a_run_of_silence_is_one_pause_lined_up_with_the_spelling(self):
        def pauses(text, phones):
            times = [(0.1 * (i + 1), phone) for i, phone in enumerate(phones.split())]
            recording = festvox_ru.Recording("r", text, _segments(times), "")
            return [pause.words_before for pause in festvox_ru.inner_pauses(recording)]
        # Leading and trailing silence is no pause. "gazety" loses its last vowel and "arkhiv" gains one: still after the words.
        self.assertEqual(pauses("Газеты, в архив, потом домой.",
                                "pau g a zz ee t pau pau f a r h ii f a pau p a t oo m d a m oo j pau"),
                         [1, 3])
        # A preposition heard as one sound with the word before leans on the next word.
        self.assertEqual(pauses("Стучала кровь в виски.", "s t u ch aa l a k r oo f pau vv i s kk i"), [2])
        # Nowhere near a word boundary: the labels cannot tell.
        self.assertEqual(pauses("Стучала кровь.", "s t u pau ch aa l a k r oo f"), [None])
        with self.assertRaisesRegex(FestvoxRuError, "r: unknown phone 'xx'"):
            pauses("Да нет.", "d a pau xx t")


class CutSelectionTest(unittest.TestCase):
    def test_cuts_end_only_at_detected_ends_inside_a_labelled_pause(self):
        with tempfile.TemporaryDirectory() as folder:
            recording = _voice(folder)
            samples, rate = audio.read_wav(recording.wav_path)
            inner = construction.speech_layout(samples, rate).cut_ends(rate)
        self.assertEqual(len(inner), 2)  # one at the pause, one inside "ramu"
        self.assertAlmostEqual(inner[0] / rate, 0.9, delta=0.011)
        cuts = make_festvox_ru_dataset.confirmed_cuts(inner, festvox_ru.inner_pauses(recording), rate,
                                                      recording.text)
        self.assertEqual(cuts, {inner[0]: "Мама"})

    def test_a_recording_gives_whole_and_cut_clips_labelled_from_its_text(self):
        cases = (("Мама мыла раму.", "cut", 0, "train"), ("Мама. Мыла раму.", "between", None, "train_ambiguous"))
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "out")
            os.makedirs(os.path.join(out, "audio"))
            for text, kind, label, split in cases:
                recording = _voice(folder, text)
                clips = make_festvox_ru_dataset.recording_speech(recording, 1)
                records = line_clips.finish_clips(clips, construction.StratifiedPlans("test"), out)
                self.assertEqual([(r["kind"], r["label"], r["split"], transcripts.encode_text(r["transcript"], "ru"))
                                  for r in records],
                                 [("whole", 1, "train", transcripts.encode_text("mama myla ramu")),
                                  (kind, label, split, transcripts.encode_text("mama"))], text)
                for record in records:
                    self.assertEqual((record["text"], record["language"], record["voice"], record["conversation"]),
                                     (text, "ru", "festvox-ru-nsh", "ru_0001"))
                    audio = np.fromfile(os.path.join(out, "audio", record["id"] + ".f32"), np.float32)
                    self.assertEqual(len(audio), record["samples"])


if __name__ == "__main__":
    unittest.main()
