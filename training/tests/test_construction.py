"""The game dialogue's reader and labels, the one clip construction, and the
checks that construction does not tell the label."""
import json
import os
import struct
import sys
import tempfile
import unittest
import unittest.mock

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from veyra_train import construction, game_dialogue as game, line_clips, line_labels  # noqa: E402
from veyra_train.audio import frame_energy_db  # noqa: E402

import yardstick  # noqa: E402

RATE = 11025


def _data_file(folder, entries, magic=b"QTBL", size_bonus=0):
    """A data file laid out as the game's: header, table, then the payloads."""
    header = struct.pack(">4s6sBBBH", magic, b"CEM10\0", 0, 0, 1, len(entries))
    offset = len(header) + 21 * len(entries)
    table, payloads = b"", b""
    for name, payload in entries:
        table += struct.pack(">12sBII", name.encode(), 1, offset + len(payloads), len(payload) + size_bonus)
        payloads += payload
    path = os.path.join(folder, "queen.1c")
    with open(path, "wb") as f:
        f.write(header + table + payloads)
    return path


class GameDataFileTest(unittest.TestCase):
    def test_entries_are_read_by_name_and_offset(self):
        with tempfile.TemporaryDirectory() as folder:
            path = _data_file(folder, [("020001P2.SB", b"first"), ("JOE00231.SB", b"second!")])
            entries = game.read_table(path)
            self.assertEqual(sorted(entries), ["020001P2.SB", "JOE00231.SB"])
            self.assertEqual(game.read_entry(path, entries["JOE00231.SB"]), b"second!")

    def test_a_foreign_or_truncated_file_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            with self.assertRaisesRegex(game.GameDataError, "not b'QTBL'"):
                game.read_table(_data_file(folder, [("A.SB", b"x")], magic=b"RIFF"))
            with self.assertRaisesRegex(game.GameDataError, "past the end"):
                game.read_table(_data_file(folder, [("A.SB", b"x")], size_bonus=10))


class GameLabelTest(unittest.TestCase):
    def test_the_text_s_end_decides_a_whole_line(self):
        cases = {"That's not true!": ("sentence", 1), "Is it yours?": ("sentence", 1),
                 "I went to the shop,": ("comma", 0), "Well, I thought...": ("trails", None),
                 "You've done it this time King...\"": ("trails", None),
                 "Not even my pal Sparky can hear me": ("none", None),
                 "Ask Mr. Smith.": ("sentence", 1)}
        for text, (end, whole) in cases.items():
            labels = line_labels.labels_of(text)
            self.assertEqual((labels["end"], labels["whole"]), (end, whole), text)

    def test_only_one_sentence_lines_give_cuts_a_label(self):
        self.assertEqual(line_labels.labels_of("I'm going to run you out of town.")["cuts"], 0)
        self.assertEqual(line_labels.labels_of("Ask Mr. Smith about it, Joe.")["cuts"], 0)  # abbreviation
        for text in ("Well, I must be on my way. Goodbye.", "Wait... what was that?",
                     "Look: a plane!", "I - I don't know."):
            self.assertIsNone(line_labels.labels_of(text)["cuts"], text)

    def test_speakers_and_conversations_come_from_the_file_name(self):
        self.assertEqual((game.conversation_of("240028P3.SB"), game.speaker_of("240028P3.SB")), ("24", "other"))
        self.assertEqual((game.conversation_of("2400DBJ1.SB"), game.speaker_of("2400DBJ1.SB")), ("24", "joe"))
        self.assertEqual((game.conversation_of("03SSSSJ1.SB"), game.speaker_of("03SSSSJ1.SB")), ("03", "joe"))
        self.assertEqual((game.conversation_of("C18B_472.SB"), game.speaker_of("C18B_472.SB")), ("C18", "scene"))
        self.assertEqual((game.conversation_of("JOE00231.SB"), game.speaker_of("JOE00231.SB")), ("JOE", "joe"))

    def test_a_conversation_lies_wholly_in_one_split_and_the_shares_hold(self):
        conversations = [f"{k:02d}" for k in range(100) for _ in range(1 + k % 7)] + ["JOE"] * 50
        splits = game.split_of_conversations(conversations)
        self.assertEqual(splits["JOE"], "train")
        lines = {name: sum(splits[c] == name for c in conversations if c != "JOE") for name in ("train", "val", "test")}
        total = sum(lines.values())
        for name, share in game.SPLIT_SHARES:
            self.assertAlmostEqual(lines[name] / total, share, delta=0.05)
        self.assertEqual(splits, game.split_of_conversations(conversations))  # fixed, not drawn anew

    def test_the_shipped_subtitles_hold_every_kind_of_line(self):
        lines = game.read_lines()
        self.assertEqual(len(lines), 6587)
        ends = {line_labels.line_end(text) for _, text in lines}
        self.assertEqual(ends, {"sentence", "trails", "comma", "none"})


def _burst(seconds, level=0.3, f0=180.0):
    t = np.arange(int(seconds * RATE)) / RATE
    return (level * np.sin(2 * np.pi * f0 * t) * (0.6 + 0.4 * np.sin(2 * np.pi * 3 * t))).astype(np.float32)


def _recording(rng, words=4):
    """Words separated by pauses, the file's own digital silence around them."""
    parts = [np.zeros(int(0.09 * RATE), np.float32)]
    for i in range(words):
        parts.append(_burst(rng.uniform(0.3, 0.7), level=rng.uniform(0.1, 0.5)))
        parts.append(np.zeros(int((0.3 if i < words - 1 else rng.uniform(0.05, 0.6)) * RATE), np.float32))
    return np.concatenate(parts)


def _largest_cdf_gap(a, b):
    """The two-sample Kolmogorov-Smirnov distance."""
    grid = np.sort(np.concatenate([a, b]))
    cdf = lambda values: np.searchsorted(np.sort(values), grid, side="right") / len(values)  # noqa: E731
    return float(np.max(np.abs(cdf(a) - cdf(b))))


class ConstructionTest(unittest.TestCase):
    def test_the_layout_finds_the_onset_and_the_end_of_each_stretch_of_speech(self):
        silence = np.zeros(int(0.2 * RATE), np.float32)
        gap = np.zeros(int(0.25 * RATE), np.float32)
        closure = np.zeros(int(0.05 * RATE), np.float32)  # too short for a pause
        samples = np.concatenate([silence, _burst(0.5), closure, _burst(0.3), gap, _burst(0.6), silence])
        layout = construction.speech_layout(samples, RATE)
        self.assertAlmostEqual(layout.onset / RATE, 0.2, delta=0.011)
        self.assertEqual(len(layout.ends), 2)
        self.assertAlmostEqual(layout.ends[0] / RATE, 1.05, delta=0.011)
        self.assertAlmostEqual(layout.ends[1] / RATE, 1.90, delta=0.011)
        self.assertEqual(layout.cut_ends(RATE), [layout.ends[0]])
        self.assertIsNone(construction.speech_layout(np.zeros(RATE, np.float32), RATE))

    def test_a_clip_has_its_plan_s_lead_tail_level_and_floor_and_no_digital_silence(self):
        plan = construction.ClipPlan(lead_seconds=0.2, tail_seconds=0.3, speech_dbfs=-20.0,
                                     floor_dbfs=-60.0, noise_seed=5)
        speech = _burst(1.0)
        clip = construction.build_clip(speech, RATE, plan)
        self.assertEqual(len(clip), int(0.2 * RATE) + len(speech) + int(0.3 * RATE))
        tail = clip[-int(0.3 * RATE):]
        self.assertAlmostEqual(10 * np.log10(np.mean(tail.astype(np.float64) ** 2)), -60.0, delta=1.0)
        body = clip[int(0.2 * RATE):int(0.2 * RATE) + len(speech)]
        self.assertAlmostEqual(construction.speech_level_dbfs(body, RATE), -20.0, delta=0.5)
        self.assertEqual(int(np.sum(clip == 0.0)), 0)

    def test_whole_and_cut_clips_cannot_be_told_apart_by_construction(self):
        # Whole clips end where the recording's speech ends, cut clips at an
        # inner pause; the recording's own silence differs (digital zeros of
        # any length after the last word, 0.3 s inside), and must not show.
        rng = np.random.default_rng(7)
        features, labels = [], []
        for i in range(240):
            whole = i % 2 == 1
            # One word more before a cut, so that both kinds run as long.
            samples = _recording(rng, words=3 if whole else 4)
            layout = construction.speech_layout(samples, RATE)
            end = layout.ends[-1] if whole else layout.cut_ends(RATE)[-1]
            clip, rate, _ = construction.make_clip(samples, RATE, layout.onset, end, rng, augment=i % 3 == 0)
            measured = yardstick.MeasuredClip(clip, rate)
            features.append(measured.features())
            labels.append(int(whole))
        auc = construction.construction_auc(np.array(features), np.array(labels))
        self.assertLess(abs(auc - 0.5), 0.08)

    def test_stratified_plans_give_both_classes_of_a_group_the_same_spread(self):
        rng = np.random.default_rng(0)
        plans = construction.StratifiedPlans("test")
        stratified = [np.array([self._plan_values(plans.next("voice-a", label, rng)) for _ in range(n)])
                      for label, n in ((0, 37), (1, 90))]
        independent = [np.array([self._plan_values(construction.draw_plan(rng)) for _ in range(n)])
                       for n in (37, 90)]
        ranges = ((0.05, 0.5), (0.0, 0.5), (-32.0, -12.0), (25.0, 50.0))
        for column, (low, high) in enumerate(ranges):
            for values in stratified:
                self.assertTrue(np.all((values[:, column] >= low) & (values[:, column] <= high)))
            self.assertLess(_largest_cdf_gap(*(v[:, column] for v in stratified)), 0.08)
        # Independent draws of as many clips stray several times as far.
        self.assertGreater(max(_largest_cdf_gap(*(v[:, column] for v in independent))
                               for column in range(len(ranges))), 0.15)
        # Groups start apart, so that they do not all share one set of plans.
        first = construction.StratifiedPlans("test")
        self.assertNotAlmostEqual(first.next("voice-a", 0, rng).lead_seconds,
                                  first.next("voice-b", 0, rng).lead_seconds)

    @staticmethod
    def _plan_values(plan):
        return (plan.lead_seconds, plan.tail_seconds, plan.speech_dbfs, plan.speech_dbfs - plan.floor_dbfs)

    def test_construction_auc_sees_a_construction_that_leaks(self):
        rng = np.random.default_rng(3)
        labels = np.arange(300) % 2
        features = rng.normal(size=(300, len(construction.CONSTRUCTION_FEATURES)))
        features[:, 3] += 0.8 * labels  # digital zeros at the end of one class
        self.assertGreater(construction.construction_auc(features, labels), 0.65)


class YardstickTest(unittest.TestCase):
    def test_a_rebuilt_tail_follows_the_last_speech(self):
        rng = np.random.default_rng(2)
        samples = _recording(rng, words=2)
        layout = construction.speech_layout(samples, RATE)
        # A floor well clear of the speech: near the detector's absolute
        # floor, brown noise can wander into what it counts as speech.
        plan = construction.ClipPlan(lead_seconds=0.3, tail_seconds=0.25, speech_dbfs=-20.0, floor_dbfs=-55.0,
                                     noise_seed=9)
        clip, rate, _ = construction.make_clip(samples, RATE, layout.onset, layout.ends[-1], rng, augment=False,
                                               plan=plan)
        measured = yardstick.MeasuredClip(clip, rate)
        self.assertAlmostEqual((len(clip) - measured.body) / rate, plan.tail_seconds, delta=0.04)
        # The lead-in is short, and brown noise wanders over short stretches.
        self.assertAlmostEqual(measured.floor_dbfs(), plan.floor_dbfs, delta=6.0)
        for kind in yardstick.TAIL_KINDS:
            rebuilt = measured.with_tail(kind, 0.3, seed=1)
            self.assertEqual(len(rebuilt), measured.body + int(0.3 * rate))
            np.testing.assert_array_equal(rebuilt[:measured.body], clip[:measured.body])
        silent = measured.with_tail("digital", 0.3, seed=1)[measured.body:]
        self.assertEqual(float(np.abs(silent).max()), 0.0)
        low = frame_energy_db(measured.with_tail("low", 0.3, seed=1)[measured.body:], rate)
        self.assertAlmostEqual(float(np.mean(low)), yardstick.LOW_NOISE_DBFS, delta=1.0)

    def test_matching_balances_length_within_every_voice(self):
        records = [{"label": i % 2, "voice": "a" if i < 40 else "b", "rate": 16000,
                    "samples": 16000 * (1 + i % 4 + (i % 2) * (i % 3))} for i in range(80)]
        kept = yardstick.matched(records, "voice")
        for voice in ("a", "b"):
            chosen = [records[i] for i in kept if records[i]["voice"] == voice]
            self.assertEqual(sum(r["label"] for r in chosen) * 2, len(chosen))
            for label in (0, 1):
                self.assertEqual(sorted(r["samples"] for r in chosen if r["label"] == 1),
                                 sorted(r["samples"] for r in chosen if r["label"] == 0))

    def test_balanced_accuracy_weighs_both_classes_alike(self):
        labels = np.array([1] * 8 + [0] * 2)
        self.assertEqual(yardstick.balanced_accuracy(labels, np.ones(10)), 0.5)
        self.assertEqual(yardstick.balanced_accuracy(labels, labels * 0.9), 1.0)

    def test_a_source_of_a_mixed_dataset_is_scored_alone_and_an_absent_one_refused(self):
        rng = np.random.default_rng(3)
        with tempfile.TemporaryDirectory() as folder:
            os.makedirs(os.path.join(folder, "audio"))
            with open(os.path.join(folder, "manifest.jsonl"), "w") as manifest:
                for i in range(48):
                    source = "tts" if i < 24 else "human"
                    clip = np.concatenate([np.zeros(1600), 0.1 * rng.standard_normal(8000 + 800 * (i % 3)),
                                           np.zeros(3200)]).astype(np.float32)
                    clip.tofile(os.path.join(folder, "audio", f"c{i}.f32"))
                    manifest.write(json.dumps({"id": f"c{i}", "split": "test", "source": source,
                                               "voice": f"{source}:{i % 4 // 2}", "label": i % 2 == 0,
                                               "rate": 16000, "samples": len(clip)}) + "\n")
            out = os.path.join(folder, "out.json")
            base = ["yardstick", "--dataset", folder, "--split", "test", "--model", "m", "--prepare", "p",
                    "--evaluator", "e", "--no-tail-check", "--out", out]
            fake = lambda args, clips: np.array([0.9 if len(s) % 2 else 0.1 for _, s in clips])  # noqa: E731
            with unittest.mock.patch.object(yardstick, "probabilities", fake), \
                    unittest.mock.patch("sys.stdout"):
                with unittest.mock.patch.object(sys, "argv", base + ["--source", "tts"]):
                    yardstick.main()
                with open(out) as f:
                    result = json.load(f)
                self.assertEqual(result["clips_in_split"], 24)
                self.assertEqual(sorted(result["groups"]), ["all", "voice=tts:0", "voice=tts:1"])
                with unittest.mock.patch.object(sys, "argv", base + ["--source", "asterisk"]), \
                        unittest.mock.patch("sys.stderr"), self.assertRaises(SystemExit) as exit_:
                    yardstick.main()
                self.assertEqual(exit_.exception.code, 2)


class GameDatasetTest(unittest.TestCase):
    def test_a_line_gives_its_whole_clip_and_a_clip_per_inner_pause(self):
        rng = np.random.default_rng(4)
        layout = construction.speech_layout(_recording(rng, words=3), RATE)
        self.assertEqual(len(layout.ends), 3)
        one_sentence = line_clips.planned_ends(layout, "I went to the old mill, you see.", RATE)
        self.assertEqual([(kind, label) for kind, label, _ in one_sentence],
                         [("whole", 1), ("cut", 0), ("cut", 0)])
        self.assertEqual(one_sentence[0][2], layout.ends[-1])
        two_sentences = line_clips.planned_ends(layout, "Fine. I will go...", RATE)
        self.assertEqual([(kind, label) for kind, label, _ in two_sentences],
                         [("trailing", None), ("between", None), ("between", None)])


if __name__ == "__main__":
    unittest.main()
