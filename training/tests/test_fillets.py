"""Fish Fillets' dialogue: the scripts' Lua, which voice file speaks which
line, and the labels of Czech and Dutch lines."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from veyra_train import construction, fillets_dialogue as fillets, line_clips, line_labels  # noqa: E402
from veyra_train.fillets_dialogue import DialogueLine, FilletsDataError, VoiceLine  # noqa: E402

import make_fillets_dataset  # noqa: E402

SCRIPT = r"""
-- Init
dialogId("let-m-cija", "font_small", "Whose boat is that?")
dialogStr("Čí je tahle loď?")

dialogId('let-v-lampa', "font_big",
    "Do you see the lamp?")
dialogStr(
    "Vidíš tu \"lampu\"? C:\\DOS a \/etc");
dialogId("let-x-vrz", "", "")
dialogId("let-m-zidle", "font_small", "Chairs.")
"""


class LuaScriptTest(unittest.TestCase):
    def test_calls_become_lines_with_their_text_font_and_place(self):
        self.assertEqual(fillets.parse_dialogues(SCRIPT, "dialogs_cs.lua"), [
            DialogueLine("let-m-cija", "font_small", "Čí je tahle loď?", 3),
            DialogueLine("let-v-lampa", "font_big", "Vidíš tu \"lampu\"? C:\\DOS a /etc", 6),
            DialogueLine("let-x-vrz", "", "", 10),
            DialogueLine("let-m-zidle", "font_small", "", 11)])

    def test_malformed_scripts_are_refused_naming_the_file_and_line(self):
        cases = [
            ('dialogId("a", "f", "x")\nfor i = 0, 3 do dialogId("k"..i, "", "") end', r"x\.lua:2: 'for'"),
            ('dialogStr("Ahoj.")', r"x\.lua:1: dialogStr without a dialogId"),
            ('dialogId("a", "f", "x")\ndialogStr("A.")\ndialogStr("B.")', r"x\.lua:3: dialogStr without"),
            ('dialogId("a", "f")', r"x\.lua:1: dialogId takes 3 strings, not 2"),
            ('dialogId("a", "f", "x"\n', r"x\.lua:1: dialogId\(\.\.\.\) is not closed"),
            ('dialogId("a", "f", "x")\ndialogStr("A" .. "B")', r"x\.lua:2: unexpected"),
            ('dialogId("a", "f", "x")\ndialogStr("unterminated)\n', r"x\.lua:2: unexpected"),
            ('dialogId("a", "f", x)', r"x\.lua:1: in dialogId\(\.\.\.\), expected string, found 'x'"),
            ('dialogId("a", "f", "x")\n\ndialogId("a", "g", "y")', r"x\.lua:3: 'a' is given twice"),
            ('--[[ a block\ncomment ]]', r"x\.lua:1: block comments"),
            ('dialogId("a", "f", "\\200")', r"x\.lua:1: decimal escape"),
        ]
        for source, message in cases:
            with self.subTest(source=source), self.assertRaisesRegex(FilletsDataError, message):
                fillets.parse_dialogues(source, "x.lua")

    def test_a_script_that_is_not_utf8_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "dialogs_cs.lua")
            with open(path, "wb") as f:
                f.write('dialogStr("loď")'.encode("cp1250"))
            with self.assertRaisesRegex(FilletsDataError, "dialogs_cs.lua: not UTF-8"):
                fillets.read_dialogues(path)


def _write(root, path, text=""):
    path = os.path.join(root, path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def _call(name, font, text):
    return f'dialogId("{name}", "{font}", "English.")\ndialogStr("{text}")\n'


class VoiceFileTest(unittest.TestCase):
    def test_each_voice_file_maps_to_its_level_speaker_and_text_in_its_language(self):
        with tempfile.TemporaryDirectory() as root:
            _write(root, "script/airplane/dialogs_cs.lua",
                   _call("let-m-oko", "font_small", "Oko.") + _call("let-x-vrz", "", "") +
                   'dialogId("let-v-nove", "font_big", "Not translated yet.")\n')
            _write(root, "script/airplane/demo_dialogs_cs.lua", _call("pl-p-hlas", "font_parrot", "Papoušek."))
            _write(root, "script/airplane/dialogs_nl.lua", _call("let-m-oko", "font_small", "Oog."))
            _write(root, "script/share/bore_dialogs_cs.lua", _call("ob-v-klid", "font_big", "Klid."))
            _write(root, "script/share/shout_dialogs_cs.lua", _call("sp-k-krik", "font_white", "Pozor!"))
            _write(root, "script/share/intro_dialogs_cs.lua", _call("intro", "font_white", "Úvod."))
            _write(root, "script/share/level_dialog.lua", "function dialogLoad() end")
            lines = fillets.voice_lines(root, "cs")
            sound = os.path.join(root, "sound")
            self.assertEqual(lines, [
                VoiceLine("cs", "airplane", "pl-p-hlas", "parrot", "Papoušek.",
                          os.path.join(sound, "airplane", "cs", "pl-p-hlas.ogg")),
                VoiceLine("cs", "airplane", "let-m-oko", "small", "Oko.",
                          os.path.join(sound, "airplane", "cs", "let-m-oko.ogg")),
                VoiceLine("cs", "share/borejokes", "ob-v-klid", "big", "Klid.",
                          os.path.join(sound, "share", "borejokes", "cs", "ob-v-klid.ogg")),
                VoiceLine("cs", "share/border", "sp-k-krik", "cast", "Pozor!",
                          os.path.join(sound, "share", "border", "cs", "sp-k-krik.ogg"))])
            self.assertEqual([line.text for line in fillets.voice_lines(root, "nl")], ["Oog."])

    def test_two_scripts_giving_one_voice_file_two_lines_are_refused(self):
        with tempfile.TemporaryDirectory() as root:
            _write(root, "script/share/border_dialogs_nl.lua", _call("cil-v-hlaska0", "font_big", "Werk."))
            _write(root, "script/share/shout_dialogs_nl.lua", "\n" + _call("cil-v-hlaska0", "font_big", "Nog."))
            with self.assertRaisesRegex(FilletsDataError, r"shout_dialogs_nl\.lua:2: 'cil-v-hlaska0' is voiced by"):
                fillets.voice_lines(root, "nl")


@unittest.skipUnless(shutil.which("sox"), "needs sox")
class VoiceAudioTest(unittest.TestCase):
    def test_a_stereo_voice_decodes_to_mono_at_its_own_rate(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "let-m-oko.ogg")
            subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", path, "synth", "0.5", "sine", "440",
                            "sine", "660"], check=True)
            samples, rate = fillets.decode(path)
            self.assertEqual((rate, samples.dtype), (44100, np.float32))
            self.assertAlmostEqual(len(samples) / rate, 0.5, delta=0.01)
            # Both channels, averaged: the two tones at half their level each.
            spectrum = np.abs(np.fft.rfft(samples))
            peaks = sorted(np.argsort(spectrum)[-2:] * rate / len(samples))
            self.assertEqual([round(f) for f in peaks], [440, 660])
            with open(path, "wb") as f:
                f.write(b"RIFF....WAVEfmt ")
            with self.assertRaisesRegex(FilletsDataError, "let-m-oko.ogg: not an Ogg Vorbis file"):
                fillets.decode(path)


class CzechDutchLabelTest(unittest.TestCase):
    def test_typographic_closing_quotes_end_a_sentence(self):
        for text in ("Přednáška se jmenuje: ’Proč ryby mlčí? aneb nikdo se neptá!’",
                     "Řekl „Pojď sem.“", "Ik denk dat het “misbaksel” is.", "Zei hij: »Kom.«"):
            self.assertEqual(line_labels.labels_of(text)["whole"], 1, text)
        # An elided word's apostrophe before the full stop changes nothing.
        self.assertEqual(line_labels.labels_of("Musíme odsud rychle vypad’.")["whole"], 1)

    def test_a_sentence_closed_by_a_quote_inside_the_line_makes_its_cuts_ambiguous(self):
        for text in ("Zei hij “Kom hier.” Toen ging hij weg.", "Řekl „Pojď.“ A odešel pryč.",
                     "Teď je to jasné - máme to.", "Co? Nic."):
            self.assertIsNone(line_labels.labels_of(text)["cuts"], text)
        for text in ("Je moet niet zo bang zijn voor dat “monster” in de kast.",
                     "Tu 'potvoru’ si radši vezmi s sebou.", "Waar is hij in 's hemelsnaam gebleven?",
                     "Pas op dat het niet op m'n staart valt."):
            self.assertEqual(line_labels.labels_of(text)["cuts"], 0, text)

    def test_trailing_and_unfinished_lines_get_no_whole_label(self):
        for text, end in (("Wat een lange dag voor zo'n kleine vis...", "trails"),
                          ("Nebo klikni myší - tam, kam chceš plavat...", "trails"),
                          ("Nejlepší by asi bylo", "none"), ("Mám jít první já,", "comma")):
            labels = line_labels.labels_of(text)
            self.assertEqual(labels["end"], end, text)
            self.assertEqual(labels["whole"], 0 if end == "comma" else None, text)


if __name__ == "__main__":
    unittest.main()


def _spoken_words(path, rate=22050):
    """Three tone bursts 0.3 s apart, encoded as the game's voices are."""
    t = np.arange(int(0.5 * rate)) / rate
    word = 0.3 * np.sin(2 * np.pi * 180 * t) * (0.6 + 0.4 * np.sin(2 * np.pi * 3 * t))
    gap = np.zeros(int(0.3 * rate))
    samples = np.concatenate([gap, word, gap, word, gap, word, gap]).astype(np.float32)
    raw = path + ".f32"
    samples.tofile(raw)
    subprocess.run(["sox", "-t", "f32", "-r", str(rate), "-c", "1", raw, path], check=True)


@unittest.skipUnless(shutil.which("sox"), "needs sox")
class FilletsDatasetTest(unittest.TestCase):
    def test_voiced_lines_become_training_clips_and_missing_voices_are_counted(self):
        with tempfile.TemporaryDirectory() as root:
            _write(root, "script/reef/dialogs_cs.lua",
                   _call("uts-m-sam", "font_small", "Tohle sama nezvládnu.") +
                   _call("uts-v-ticho", "font_big", "Ticho."))
            _write(root, "script/reef/dialogs_nl.lua", _call("uts-m-sam", "font_small", "Dit lukt me niet. Echt niet."))
            for language in ("cs", "nl"):
                os.makedirs(os.path.join(root, "sound", "reef", language))
                _spoken_words(os.path.join(root, "sound", "reef", language, "uts-m-sam.ogg"))
            lines, missing = make_fillets_dataset.voiced_lines(root, limit=0)
            self.assertEqual(([line.name for line in lines], missing), (["uts-m-sam"] * 2, {"cs": 1}))
            out = os.path.join(root, "out")
            os.makedirs(os.path.join(out, "audio"))
            plans = construction.StratifiedPlans("test")
            records = {language: line_clips.finish_clips(make_fillets_dataset._worker((line, 1, root)), plans, out)
                       for language, line in zip(("cs", "nl"), lines)}
            for record in records["cs"] + records["nl"]:
                written = np.fromfile(os.path.join(out, "audio", record["id"] + ".f32"), np.float32)
                self.assertEqual(len(written), record["samples"])
        # One sentence: the whole line is complete, its cuts at the two pauses incomplete.
        self.assertEqual([(r["kind"], r["label"], r["split"]) for r in records["cs"]],
                         [("whole", 1, "train"), ("cut", 0, "train"), ("cut", 0, "train")])
        # Two sentences: a pause may fall between them, so the cuts are not scored.
        self.assertEqual([(r["kind"], r["split"]) for r in records["nl"]],
                         [("whole", "train"), ("between", "train_ambiguous"), ("between", "train_ambiguous")])
        whole, cut = records["cs"][0], records["cs"][1]
        self.assertEqual((whole["id"], whole["voice"], whole["conversation"], whole["speech_file"]),
                         ("fillets-cs-reef-uts-m-sam-whole0-d1", "fillets-cs-small", "reef",
                          "sound/reef/cs/uts-m-sam.ogg"))
        self.assertEqual((whole["language"], whole["source"], whole["transcript"], cut["transcript"]),
                         ("cs", "human", "Tohle sama nezvládnu.", None))
        self.assertAlmostEqual(whole["speech_seconds"], 2.1, delta=0.03)
        self.assertAlmostEqual(cut["speech_seconds"], 0.5, delta=0.03)
