"""The pipeline's moving parts: QDQ arithmetic of the evaluator, resumable
staged training, checkpoint averaging, and the native batch tools (skipped
until they are built)."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import numpy as np
import onnx
import torch
import torch.nn.functional as F
from onnx import helper, TensorProto

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import train  # noqa: E402
from veyra_train.transcripts import ALPHABET, ctc_targets, encode_text, greedy_decode  # noqa: E402
from veyra_train.features_ref import log_mel, right_align  # noqa: E402
from veyra_train.model import EndOfTurnNet  # noqa: E402
from veyra_train.graph_eval import run_graph  # noqa: E402

BUILD_BIN = os.path.join(HERE, "..", "..", "build-training", "bin")
PREPARE = os.path.join(BUILD_BIN, "veyra_train_prepare")
EVALUATE = os.path.join(BUILD_BIN, "veyra_train_evaluate")
MODEL = os.path.join(HERE, "..", "..", "models", "veyra_end_of_turn.onnx")


def _qdq_model(scale, zero_point, dtype):
    q = helper.make_node("QuantizeLinear", ["x", "s", "z"], ["q"])
    dq = helper.make_node("DequantizeLinear", ["q", "s", "z"], ["y"])
    graph = helper.make_graph(
        [q, dq], "g", [helper.make_tensor_value_info("x", TensorProto.FLOAT, [None])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, [None])],
        [helper.make_tensor("s", TensorProto.FLOAT, [], [scale]),
         helper.make_tensor("z", dtype, [], [zero_point])])
    return helper.make_model(graph)


class QdqEvaluatorTest(unittest.TestCase):
    def test_uint8_round_trip_saturates_at_the_range_ends(self):
        model = _qdq_model(0.1, 10, TensorProto.UINT8)
        x = torch.tensor([-5.0, -1.0, 0.0, 0.04, 0.06, 24.5, 100.0])
        y = run_graph(model, x)
        # Range of the pair: (0 - 10) * 0.1 .. (255 - 10) * 0.1
        torch.testing.assert_close(y, torch.tensor([-1.0, -1.0, 0.0, 0.0, 0.1, 24.5, 24.5]))


def _tiny_features(directory, count=8, seed=0):
    """train and val splits of noise, complete clips louder in their last
    frames, half of them with a transcript."""
    rng = np.random.default_rng(seed)
    for split in ("train", "val"):
        features = rng.normal(0.0, 0.5, (count, 80, 800)).astype(np.float16)
        labels = [i % 2 for i in range(count)]
        features[np.array(labels) == 1, :, -50:] += 1.0  # something to learn
        np.save(os.path.join(directory, f"{split}.npy"), features)
        with open(os.path.join(directory, f"{split}.jsonl"), "w") as f:
            for i, label in enumerate(labels):
                f.write(json.dumps({"label": label, "samples": 32000, "rate": 16000, "language": "en",
                                    "source": "human", "voice": f"v{i % 3}",
                                    "transcript": "yes i will" if i % 4 < 2 else None}) + "\n")


def _config(tmp, **settings):
    config = dict(train.DEFAULTS, name="tiny", train=[os.path.join(tmp, "train")],
                  validation=os.path.join(tmp, "val"), minutes=100.0, batch_size=2, bf16=False,
                  eval_minutes=1e9)
    config.update(settings)
    return config


class TrainingTest(unittest.TestCase):
    def setUp(self):
        torch.set_num_threads(1)
        self.tmp = tempfile.TemporaryDirectory()
        _tiny_features(self.tmp.name)
        # Runs and committed state go where the test says, not into the tree.
        self.training_dir = mock.patch.object(train, "TRAINING_DIR", self.tmp.name)
        self.training_dir.start()

    def tearDown(self):
        self.training_dir.stop()
        self.tmp.cleanup()

    def test_packed_steps_train_the_encoder_and_the_ctc_head_only(self):
        trainer = train.Trainer(_config(self.tmp.name))
        trainer.state["elapsed"] = 600.0  # past warmup
        before = {name: p.detach().clone() for name, p in trainer.model.named_parameters()}
        head_before = trainer.ctc_head.weight.detach().clone()
        turn, ctc = trainer.packed_step()
        self.assertIsNone(turn)
        self.assertGreater(ctc, 0.0)
        changed = {name for name, p in trainer.model.named_parameters() if not torch.equal(p, before[name])}
        self.assertIn("layers.3.feed_forward_out.weight", changed)
        self.assertFalse(any(name.startswith(("pooling.", "classifier.")) for name in changed), changed)
        self.assertFalse(torch.equal(trainer.ctc_head.weight, head_before))

    def test_every_part_of_the_network_learns(self):
        trainer = train.Trainer(_config(self.tmp.name))
        before = {name: p.detach().clone() for name, p in trainer.model.named_parameters()}
        for _ in range(2):
            trainer.state["elapsed"] = 600.0  # past warmup: a learning rate above zero
            trainer.step(np.arange(2))
        unchanged = [name for name, p in trainer.model.named_parameters() if torch.equal(p, before[name])]
        self.assertEqual(unchanged, [])

    def test_a_run_resumes_and_a_fresh_machine_resumes_it_from_the_committed_state(self):
        config = _config(self.tmp.name)
        trainer = train.Trainer(config)
        trainer.run(minutes=0.05)  # the invocation's limit stops it, not the schedule
        step = trainer.state["step"]
        self.assertGreater(step, 0)
        self.assertLess(trainer.state["elapsed"], config["minutes"] * 60)
        self.assertEqual(train.Trainer(config).state["step"], step)  # from last.pt
        trainer.commit_state()
        committed = torch.load(trainer.state_path)
        self.assertEqual(committed["model"]["conv1.weight"].dtype, torch.float16)
        shutil.rmtree(trainer.run_dir)  # a fresh machine keeps only what git holds

        resumed = train.Trainer(config)
        self.assertEqual(resumed.state["step"], step)
        torch.testing.assert_close(resumed.model.conv1.weight, trainer.model.conv1.weight.half().float())
        self.assertTrue(os.path.exists(resumed._path("best.pt")))
        with open(resumed._path("log.jsonl")) as f:  # the learning curve came along
            self.assertEqual(json.loads(f.readline())["step"], step)
        # The schedule goes on from where it stopped, not from its warmup.
        self.assertAlmostEqual(resumed.learning_rate(), trainer.learning_rate())

    def test_sigterm_ends_the_run_after_the_current_step_and_saves_it(self):
        trainer = train.Trainer(_config(self.tmp.name, packed_ctc_share=0.0))
        step = trainer.step

        def step_then_terminated(members):
            losses = step(members)
            os.kill(os.getpid(), signal.SIGTERM)
            return losses

        previous = signal.getsignal(signal.SIGTERM)
        with mock.patch.object(trainer, "step", step_then_terminated):
            trainer.run(minutes=5.0)
        self.assertIs(signal.getsignal(signal.SIGTERM), previous)  # the process's own handler is back
        self.assertEqual(trainer.state["step"], 1)
        self.assertEqual(train.Trainer(_config(self.tmp.name)).state["step"], 1)  # saved to last.pt

    def test_a_new_run_starts_from_another_run_s_committed_weights(self):
        first = train.Trainer(_config(self.tmp.name))
        first.run(minutes=0.05)
        first.commit_state()
        second = train.Trainer(_config(self.tmp.name, name="second", init_from="tiny"))
        torch.testing.assert_close(second.model.conv1.weight, first.model.conv1.weight.half().float())
        torch.testing.assert_close(second.ctc_head.weight, first.ctc_head.weight.half().float())
        self.assertEqual(second.state["step"], 0)  # its own schedule, from the start
        # A run reading phones keeps the network but needs a head of its own.
        phones = train.Trainer(_config(self.tmp.name, name="phones", init_from="tiny", ctc_targets="phones"))
        torch.testing.assert_close(phones.model.conv1.weight, first.model.conv1.weight.half().float())
        self.assertGreater(phones.ctc_head.weight.shape[0], first.ctc_head.weight.shape[0])
        self.assertTrue(torch.isfinite(phones.ctc_loss(torch.randn(2, 400, 384), phones.transcripts[:2])))
        with self.assertRaises(SystemExit):
            train.Trainer(_config(self.tmp.name, name="third", init_from="missing"))

    def test_the_schedule_warms_up_then_decays_to_zero_over_the_whole_run(self):
        trainer = train.Trainer(_config(self.tmp.name, minutes=10.0, warmup_fraction=0.1))
        rates = []
        for elapsed in (0.0, 30.0, 60.0, 300.0, 600.0, 900.0):
            trainer.state["elapsed"] = elapsed
            rates.append(trainer.learning_rate())
        peak = train.DEFAULTS["peak_learning_rate"]
        self.assertEqual(rates[0], 0.0)
        self.assertAlmostEqual(rates[1], peak / 2)
        self.assertAlmostEqual(rates[2], peak)
        self.assertTrue(peak > rates[3] > 0.0)
        self.assertAlmostEqual(rates[4], 0.0)
        self.assertAlmostEqual(rates[5], 0.0)

    def test_ctc_reads_only_clips_whose_whole_transcript_is_known(self):
        trainer = train.Trainer(_config(self.tmp.name))
        encoded = torch.randn(4, 400, 384, requires_grad=True)
        without = [i for i, t in enumerate(trainer.transcripts) if t is None][:4]
        self.assertEqual(float(trainer.ctc_loss(encoded, [trainer.transcripts[i] for i in without])), 0.0)
        with_text = [i for i, t in enumerate(trainer.transcripts) if t is not None][:2] + without[:2]
        loss = trainer.ctc_loss(encoded, [trainer.transcripts[i] for i in with_text])
        self.assertTrue(torch.isfinite(loss) and loss > 0)
        loss.backward()
        self.assertGreater(float(encoded.grad[:2].abs().sum()), 0.0)
        self.assertEqual(float(encoded.grad[2:].abs().sum()), 0.0)

    def test_validation_reports_how_well_the_ctc_head_reads(self):
        trainer = train.Trainer(_config(self.tmp.name))
        metrics = trainer.evaluate()
        self.assertTrue(0.0 <= metrics["ctc_error_rate"] < float("inf"))
        self.assertIn("auc", metrics)
        self.assertEqual(greedy_decode([3, 3, 0, 3, 5, 5, 0, 0], blank=0), [3, 3, 5])

    def test_pairs_share_their_group_and_length_bin(self):
        records = [{"label": i % 2, "samples": int(16000 * (1 + (i // 2) % 5)), "rate": 16000,
                    "language": "en" if i < 60 else "es", "source": "human"} for i in range(100)]
        records.append(dict(records[0], label=1, samples=16000 * 7))  # a length with one class only
        batch = next(train.pair_batches(train.pair_members(records), 16, np.random.default_rng(0)))
        self.assertEqual(len(batch), 16)
        for incomplete, complete in zip(batch[0::2], batch[1::2]):
            a, b = records[incomplete], records[complete]
            self.assertEqual((a["label"], b["label"]), (0, 1))
            self.assertEqual((a["language"], a["samples"]), (b["language"], b["samples"]))
        self.assertNotIn(100, batch)
        with self.assertRaises(SystemExit):
            train.pair_members([dict(r, label=1) for r in records])
        # Where the speech's own length is known, pairs share it, whatever
        # the lead-in and tail add to the clip.
        spoken = [dict(r, speech_seconds=1.0 + (i // 2) % 3, samples=16000 * (2 + i % 7))
                  for i, r in enumerate(records[:100])]
        batch = next(train.pair_batches(train.pair_members(spoken), 16, np.random.default_rng(0)))
        for incomplete, complete in zip(batch[0::2], batch[1::2]):
            self.assertEqual(spoken[incomplete]["speech_seconds"], spoken[complete]["speech_seconds"])

    def test_transcripts_keep_letters_spaces_and_apostrophes(self):
        self.assertEqual(encode_text("Don't -- stop, Mr. Smith!"),
                         [ALPHABET.index(c) for c in "don't stop mr smith"])
        self.assertEqual(encode_text("Café"), [ALPHABET.index(c) for c in "cafe"])
        self.assertIsNone(encode_text("..."))
        self.assertIsNone(encode_text(None))
        self.assertEqual(encode_text("Щука, ёж!", "ru"), encode_text("shchuka yozh"))
        with self.assertRaisesRegex(ValueError, "letters"):
            ctc_targets([], "letters")
        # A clip longer than the window has lost the words its transcript starts with.
        clips = [{"transcript": "yes", "language": "en", "rate": 16000, "samples": samples}
                 for samples in (128000, 128001)]
        self.assertEqual(ctc_targets(clips, "characters"), (len(ALPHABET), [encode_text("yes"), None]))

class NetworkGradientTest(unittest.TestCase):
    def test_stem_weight_gradients_are_exact(self):
        # Guards how training computes the stem: some convolution kernels
        # return zeros or infinities for these gradients instead of failing.
        torch.manual_seed(3)
        net = EndOfTurnNet()
        reference = EndOfTurnNet().double()
        reference.load_state_dict(net.state_dict())
        features = torch.randn(2, 80, 800)
        upstream = torch.randn(2, 400, 384)
        for model, x, g in ((net, features, upstream), (reference, features.double(), upstream.double())):
            (model.stem(x) * g).sum().backward()
        for name in ("conv1", "conv2"):
            got = getattr(net, name).weight.grad.double()
            want = getattr(reference, name).weight.grad
            self.assertLess(float((got - want).norm() / want.norm()), 1e-4, name)

    @unittest.skipUnless(train.cpu_has_bf16_units(), "training steps run in fp32 on this CPU")
    def test_bf16_gradients_follow_the_fp32_ones(self):
        # Every part of the network under autocast, against fp32: a norm or
        # softmax left in bf16, or a dtype mix-up, shows here.
        torch.manual_seed(4)
        net = EndOfTurnNet()
        for layer in net.layers:
            with torch.no_grad():
                layer.attention.out.weight.normal_(0.0, 0.02)
                layer.feed_forward_out.weight.normal_(0.0, 0.02)
        features = torch.randn(2, 80, 800) * 0.5
        target = torch.ones(2, 1)  # one class, so that no gradient cancels to near zero
        gradients = []
        for bf16 in (False, True):
            net.zero_grad()
            with torch.autocast("cpu", dtype=torch.bfloat16, enabled=bf16):
                scores = net.score(features).float()
            F.binary_cross_entropy_with_logits(scores, target).backward()
            gradients.append({name: p.grad.clone() for name, p in net.named_parameters()})
        del gradients[0]["pooling.score.bias"]  # none to follow: softmax ignores a shift
        for name, want in gradients[0].items():
            got = gradients[1][name]
            self.assertEqual(got.dtype, torch.float32, name)
            self.assertLess(float((got - want).norm() / want.norm()), 0.1, name)  # measured: 1.5% at most

    def test_bf16_is_used_only_where_the_cpu_has_bf16_units(self):
        # Emulated bf16 is many times slower than fp32: a time-budgeted stage
        # would barely train, so only native units count.
        cases = {"flags\t\t: fpu sse2 avx avx2 fma\n": False,
                 "processor\t: 0\nflags\t\t: avx2 avx512f avx512_bf16\n": True,
                 "flags\t\t: avx2 amx_bf16 amx_tile\n": True,
                 "processor\t: 0\n": False}
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "cpuinfo")
            for text, want in cases.items():
                with open(path, "w") as f:
                    f.write(text)
                self.assertEqual(train.cpu_has_bf16_units(path), want, text)
            self.assertFalse(train.cpu_has_bf16_units(os.path.join(folder, "missing")))


@unittest.skipUnless(os.path.exists(PREPARE) and os.path.exists(EVALUATE),
                     "training tools not built (VEYRA_BUILD_TRAINING_TOOLS)")
class NativeToolsTest(unittest.TestCase):
    def test_prepare_matches_the_reference_and_keeps_the_newest_8_seconds(self):
        rng = np.random.default_rng(2)
        long_clip = (0.1 * rng.standard_normal(150000)).astype(np.float32)  # > 8 s at 16 kHz
        short_clip = (0.1 * rng.standard_normal(20000)).astype(np.float32)
        with tempfile.TemporaryDirectory() as tmp:
            listing = os.path.join(tmp, "list.txt")
            with open(listing, "w") as f:
                for i, clip in enumerate((long_clip, short_clip)):
                    clip.tofile(os.path.join(tmp, f"{i}.f32"))
                    f.write(f"16000 {os.path.join(tmp, f'{i}.f32')}\n")
            out = os.path.join(tmp, "features.f32")
            subprocess.run([PREPARE, listing, out], check=True)
            features = np.fromfile(out, np.float32).reshape(2, 80, 800)
        for clip, computed in zip((long_clip, short_clip), features):
            np.testing.assert_allclose(computed, log_mel(right_align(clip)), atol=1e-4)

    def test_prepare_rejects_a_bad_list(self):
        with tempfile.TemporaryDirectory() as tmp:
            listing = os.path.join(tmp, "list.txt")
            with open(listing, "w") as f:
                f.write("not-a-rate clip.f32\n")
            result = subprocess.run([PREPARE, listing, os.path.join(tmp, "out.f32")],
                                    capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("bad line", result.stderr)

    def test_evaluate_scores_every_item_as_a_probability(self):
        with tempfile.TemporaryDirectory() as tmp:
            features = os.path.join(tmp, "features.f32")
            np.full((3, 80, 800), -1.5, np.float32).tofile(features)
            out = os.path.join(tmp, "p.txt")
            subprocess.run([EVALUATE, MODEL, features, out, "2"], check=True)
            probabilities = np.loadtxt(out, ndmin=1)
        self.assertEqual(len(probabilities), 3)
        self.assertTrue(np.all((probabilities >= 0) & (probabilities <= 1)))
        self.assertEqual(len(set(probabilities.tolist())), 1)  # same input, same answer

    def test_shipped_model_in_onnx_runtime_follows_its_quantised_arithmetic(self):
        # Voiced, falling-pitch signals drive the integer kernels hard enough
        # that saturating weights would move the answer by a tenth or more.
        # Rounding alone moves it less: the runtime's float steps (layer norm,
        # softmax, requantisation) may land one quantisation step away from
        # the simulation's, which reaches the answer as a few hundredths.
        t = np.arange(48000) / 16000
        rng = np.random.default_rng(3)
        clips = []
        for f0 in (110, 180, 240):
            phase = 2 * np.pi * np.cumsum(f0 * (1 - 0.2 * t / t[-1])) / 16000
            voiced = sum(np.sin(k * phase) / k for k in range(1, 20)) * (0.5 + 0.5 * np.sin(6 * np.pi * t))
            clips.append((0.1 * voiced + 0.01 * rng.standard_normal(len(t))).astype(np.float32))
        features = np.stack([log_mel(right_align(clip)) for clip in clips]).astype(np.float32)
        with tempfile.TemporaryDirectory() as tmp:
            features.tofile(os.path.join(tmp, "features.f32"))
            out = os.path.join(tmp, "p.txt")
            subprocess.run([EVALUATE, MODEL, os.path.join(tmp, "features.f32"), out], check=True)
            runtime = np.loadtxt(out, ndmin=1)
        simulated = run_graph(onnx.load(MODEL), torch.from_numpy(features)).reshape(-1).numpy()
        np.testing.assert_allclose(runtime, simulated, atol=0.05)

    def test_evaluate_rejects_a_truncated_feature_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            features = os.path.join(tmp, "features.f32")
            np.zeros(1000, np.float32).tofile(features)
            result = subprocess.run([EVALUATE, MODEL, features, os.path.join(tmp, "p.txt")],
                                    capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("whole number", result.stderr)


if __name__ == "__main__":
    unittest.main()
