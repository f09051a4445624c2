#!/usr/bin/python3
"""Trains the whole end-of-turn network from one run configuration, CPU only,
resumable across sessions and machines.

    OMP_NUM_THREADS=2 /usr/bin/python3 training/train.py training/configs/NAME.json [--minutes M]

Every layer learns: stem, positions, the four encoder layers, pooling and
classifier. Beside the end-of-turn loss, a CTC head reads the encoder's
output on clips whose transcript is known, as characters or as phones
("ctc_targets"), so that the encoder learns what words sound like; the head
is not exported. A share of the steps ("packed_ctc_share") trains the CTC
head alone, on windows packed with several transcribed clips.

The configuration (JSON; see training/configs/) names the training feature
sets, the validation set and every setting; "init_from" names a run whose
committed weights a new run starts from (its CTC head too, when it read the
same alphabet). The schedule (warmup, then a
cosine to zero) spans the configuration's "minutes" of training time, however
many invocations it takes: --minutes bounds one invocation, and SIGTERM ends
it early after the current step, saving as if its minutes were up. State:
  training/runs/NAME/last.pt   every few minutes (with the optimiser), to resume
  training/runs/NAME/best.pt   the best validation step so far
  training/runs/NAME/log.jsonl the learning curve
  training/state/NAME.pt       (--commit-state) fp16 weights, step and time of
                               last and best, small enough to commit, so that
                               a session on a fresh machine resumes the run,
                               and NAME.log.jsonl beside it, the learning curve
Validation scores the float network on the validation split's clips matched
on length within every voice (the yardstick's subset), by ROC AUC, the choice
fixed in advance for picking best.pt; the log also has the CTC head's error
rate on those of them with a readable transcript.
"""
import argparse
import ctypes
import ctypes.util
import json
import math
import os
import shutil
import signal
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from veyra_train.augment import random_variation  # noqa: E402
from veyra_train.lengths import length_bins  # noqa: E402
from veyra_train.metrics import binary_metrics, error_rate  # noqa: E402
from veyra_train.model import WIDTH, EndOfTurnNet  # noqa: E402
from veyra_train.packing import packed_windows  # noqa: E402
from veyra_train.transcripts import ctc_targets, greedy_decode  # noqa: E402
from yardstick import matched  # noqa: E402

TRAINING_DIR = os.path.dirname(os.path.abspath(__file__))
CHECKPOINT_SECONDS = 300
DEFAULTS = {"batch_size": 16, "peak_learning_rate": 3e-4, "warmup_fraction": 0.03, "weight_decay": 0.02,
            "dropout": 0.1, "ctc_weight": 0.3, "ctc_targets": "characters", "packed_ctc_share": 0.0,
            "bf16": True, "seed": 1, "eval_minutes": 10,
            "variation": {"warp": 0.0, "tempo": 0.0, "mask_bands": 0, "colour": 0.0}}


def load_config(path):
    with open(path) as f:
        config = {**DEFAULTS, **json.load(f)}
    for key in ("name", "train", "validation", "minutes"):
        if key not in config:
            raise SystemExit(f"{path}: the configuration needs {key!r}")
    return config


def resolve(path):
    return path if os.path.isabs(path) else os.path.join(TRAINING_DIR, path)


def load_features(location):
    """Features (in memory, float16), labels and records of "DIR/SPLIT"."""
    directory, split = os.path.split(resolve(location))
    features = np.load(os.path.join(directory, f"{split}.npy"))
    with open(os.path.join(directory, f"{split}.jsonl")) as f:
        records = [json.loads(line) for line in f]
    return features, records


def pair_members(records):
    """(incomplete, complete) index lists per (group, length bin): a batch
    of pairs from these can tell neither the group nor the length from the
    label. Length is the speech's where the record has it: pairs matched on
    whole-clip length would give the class with more speech the shorter
    tails, a cue of how the clips were made."""
    labels = np.array([r["label"] for r in records], np.float32)
    bins = length_bins([r.get("speech_seconds", r["samples"] / r["rate"]) for r in records])
    groups = np.array([f"{r['language']}/{r['source']}" for r in records])
    members = []
    for group in np.unique(groups):
        for b in np.unique(bins[groups == group]):
            place = (groups == group) & (bins == b)
            pair = (np.nonzero(place & (labels < 0.5))[0], np.nonzero(place & (labels > 0.5))[0])
            if len(pair[0]) and len(pair[1]):
                members.append(pair)
    if not members:
        raise SystemExit("no group and length has clips of both classes to pair")
    return members


def pair_batches(members, batch_size, rng):
    """Endless batches of batch_size // 2 (incomplete, complete) pairs, the
    place drawn in proportion to its smaller class."""
    weights = np.array([min(len(i), len(c)) for i, c in members], np.float64)
    while True:
        chosen = rng.choice(len(members), batch_size // 2, p=weights / weights.sum())
        yield np.array([rng.choice(members[m][label]) for m in chosen for label in (0, 1)])


class Trainer:
    def __init__(self, config):
        self.config = config
        torch.manual_seed(config["seed"])
        self.model = EndOfTurnNet()
        self.model.set_dropout(config["dropout"])
        parts = [load_features(location) for location in config["train"]]
        self.train_x = np.concatenate([x for x, _ in parts])
        self.train_records = [r for _, records in parts for r in records]
        self.train_y = np.array([r["label"] for r in self.train_records], np.float32)
        val_x, val_records = load_features(config["validation"])
        keep = matched(val_records, "voice")
        self.val_x, self.val_y = val_x[keep], np.array([val_records[i]["label"] for i in keep], np.float32)
        symbols, targets = ctc_targets(self.train_records + [val_records[i] for i in keep], config["ctc_targets"])
        self.transcripts, self.val_transcripts = targets[:len(self.train_records)], targets[len(self.train_records):]
        self.blank = symbols
        self.ctc_head = torch.nn.Linear(WIDTH, symbols + 1)
        parameters = [*self.model.parameters(), *self.ctc_head.parameters()]
        self.optimizer = torch.optim.AdamW(parameters, lr=0.0, weight_decay=config["weight_decay"])
        self.run_dir = os.path.join(TRAINING_DIR, "runs", config["name"])
        self.state_path = os.path.join(TRAINING_DIR, "state", config["name"] + ".pt")
        self.state = {"step": 0, "elapsed": 0.0, "best_auc": -1.0}
        self._restore()
        # Seeded by the step too, so a resumed run draws batches it has not drawn.
        self.rng = np.random.default_rng([config["seed"], self.state["step"]])

    # --- checkpoints -----------------------------------------------------
    def _path(self, name):
        return os.path.join(self.run_dir, name)

    def _restore(self):
        os.makedirs(self.run_dir, exist_ok=True)
        if os.path.exists(self._path("last.pt")):
            saved = torch.load(self._path("last.pt"))
            self.optimizer.load_state_dict(saved["optimizer"])
            source = "last.pt"
        elif os.path.exists(self.state_path):
            # A fresh machine: the committed weights, a new optimiser (its
            # moments rebuild within the first few hundred steps).
            saved = torch.load(self.state_path)
            torch.save({"model": saved["best_model"], "ctc_head": saved["ctc_head"],
                        "state": saved["state"]}, self._path("best.pt"))
            if os.path.exists(self._log_copy()):
                shutil.copyfile(self._log_copy(), self._path("log.jsonl"))
            source = self.state_path
        elif self.config.get("init_from"):
            self._start_from(self.config["init_from"])
            return
        else:
            return
        self._load_weights(saved)
        self.state = saved["state"]
        print(f"resumed from {source}: {self.state}", flush=True)

    def _load_weights(self, saved):
        self.model.load_state_dict({k: v.float() for k, v in saved["model"].items()})
        self.ctc_head.load_state_dict({k: v.float() for k, v in saved["ctc_head"].items()})

    def _start_from(self, run_name):
        """A new run's first weights: another run's last committed ones (a
        pretraining stage), with this run's own schedule and step count."""
        path = os.path.join(TRAINING_DIR, "state", run_name + ".pt")
        if not os.path.exists(path):
            raise SystemExit(f"init_from: no committed state {path}")
        saved = torch.load(path)
        self.model.load_state_dict({k: v.float() for k, v in saved["model"].items()})
        head = {k: v.float() for k, v in saved["ctc_head"].items()}
        same_alphabet = head["weight"].shape == self.ctc_head.weight.shape
        if same_alphabet:
            self.ctc_head.load_state_dict(head)
        print(f"started from the weights of {path}"
              + ("" if same_alphabet else " (a fresh CTC head: that run read another alphabet)"), flush=True)

    def _log_copy(self):
        return os.path.splitext(self.state_path)[0] + ".log.jsonl"

    def save(self, name="last.pt"):
        torch.save({"model": self.model.state_dict(), "ctc_head": self.ctc_head.state_dict(),
                    "optimizer": self.optimizer.state_dict(), "state": self.state}, self._path(name) + ".tmp")
        os.replace(self._path(name) + ".tmp", self._path(name))

    def commit_state(self):
        """The run's weights in fp16, small enough for git, for the next session."""
        half = lambda state: {k: v.half() for k, v in state.items()}  # noqa: E731
        best = torch.load(self._path("best.pt"))["model"] if os.path.exists(self._path("best.pt")) \
            else self.model.state_dict()
        os.makedirs(os.path.dirname(self.state_path), exist_ok=True)
        torch.save({"model": half(self.model.state_dict()), "best_model": half(best),
                    "ctc_head": half(self.ctc_head.state_dict()), "state": self.state},
                   self.state_path + ".tmp")
        os.replace(self.state_path + ".tmp", self.state_path)
        # The learning curve goes with it: the run folder stays behind on this machine.
        shutil.copyfile(self._path("log.jsonl"), self._log_copy())
        print(f"wrote {self.state_path}", flush=True)

    # --- one step ----------------------------------------------------------
    def learning_rate(self):
        progress = min(1.0, self.state["elapsed"] / (self.config["minutes"] * 60))
        peak, warmup = self.config["peak_learning_rate"], self.config["warmup_fraction"]
        if progress < warmup:
            return peak * progress / warmup
        return peak * 0.5 * (1 + math.cos(math.pi * (progress - warmup) / (1 - warmup)))

    def ctc_loss(self, encoded, targets):
        """CTC over the encoder's positions, on the batch items that have a
        target (index lists; None where the clip has no readable
        transcript); zero when none has."""
        known = [i for i, target in enumerate(targets) if target is not None]
        if not known or not self.config["ctc_weight"]:
            return encoded.new_zeros(())
        log_probs = F.log_softmax(self.ctc_head(encoded[known].float()), dim=-1).transpose(0, 1)
        wanted = [torch.tensor(targets[i]) for i in known]
        return F.ctc_loss(log_probs, torch.cat(wanted),
                          input_lengths=torch.full((len(known),), log_probs.shape[0], dtype=torch.long),
                          target_lengths=torch.tensor([len(t) for t in wanted]),
                          blank=self.blank, zero_infinity=True)

    def _varied(self, x):
        variation = self.config["variation"]
        if any(variation.values()):
            x = random_variation(x, self.rng, variation["warp"], variation["tempo"], variation["mask_bands"],
                                 variation["colour"])
        return torch.from_numpy(x)

    def _descend(self, loss):
        for group in self.optimizer.param_groups:
            group["lr"] = self.learning_rate()
        self.optimizer.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_([*self.model.parameters(), *self.ctc_head.parameters()], 1.0)
        self.optimizer.step()

    def step(self, indices):
        """One step on a batch of (incomplete, complete) pairs: the end-of-turn
        loss, and CTC on the clips with a readable transcript. Answers the
        two losses."""
        x = self._varied(self.train_x[indices].astype(np.float32))
        with torch.autocast("cpu", dtype=torch.bfloat16, enabled=self.config["bf16"]):
            scores, encoded = self.model.score_and_encoding(x)
        target = torch.from_numpy(self.train_y[indices]).unsqueeze(1)
        turn_loss = F.binary_cross_entropy_with_logits(scores.float(), target)
        ctc = self.ctc_loss(encoded, [self.transcripts[i] for i in indices])
        self._descend(turn_loss + self.config["ctc_weight"] * ctc)
        return float(turn_loss), float(ctc)

    def packed_step(self):
        """One step on windows packed with transcribed clips: CTC alone (the
        end-of-turn loss None)."""
        x, targets = packed_windows(self.train_x, self.train_records, self.transcripts,
                                    self.config["batch_size"], self.rng)
        with torch.autocast("cpu", dtype=torch.bfloat16, enabled=self.config["bf16"]):
            encoded = self.model.encode(self._varied(x))
        ctc = self.ctc_loss(encoded, targets)
        self._descend(self.config["ctc_weight"] * ctc)
        return None, float(ctc)

    def evaluate(self):
        """The end-of-turn metrics of the validation clips, and the CTC head's
        error rate on those with a readable transcript: how well the encoder
        hears the words, a far less noisy curve than the AUC's."""
        self.model.eval()
        probabilities, readings = [], []
        with torch.no_grad():
            for start in range(0, len(self.val_y), 32):
                x = torch.from_numpy(self.val_x[start:start + 32].astype(np.float32))
                scores, encoded = self.model.score_and_encoding(x)
                probabilities.append(torch.sigmoid(scores).numpy().ravel())
                readings += [greedy_decode(best.tolist(), self.blank) for best in self.ctc_head(encoded).argmax(-1)]
        self.model.train()
        transcribed = [(t, r) for t, r in zip(self.val_transcripts, readings) if t is not None]
        return {**binary_metrics(self.val_y, np.concatenate(probabilities)), "ctc_error_rate": error_rate(transcribed)}

    # --- the run -----------------------------------------------------------
    def run(self, minutes):
        stop_requested = []
        # A session that must end stops the run between steps, never inside one.
        previous_handler = signal.signal(signal.SIGTERM, lambda *_: stop_requested.append(True))
        try:
            self._train(minutes, stop_requested)
        finally:
            signal.signal(signal.SIGTERM, previous_handler)

    def _train(self, minutes, stop_requested):
        batches = pair_batches(pair_members(self.train_records), self.config["batch_size"], self.rng)
        budget = self.config["minutes"] * 60
        stop_at = time.time() + minutes * 60
        last_save = last_eval = time.time()
        losses = []
        self.model.train()
        while self.state["elapsed"] < budget and time.time() < stop_at and not stop_requested:
            started = time.time()
            packed = self.rng.random() < self.config["packed_ctc_share"]
            losses.append(self.packed_step() if packed else self.step(next(batches)))
            self.state["step"] += 1
            self.state["elapsed"] += time.time() - started
            if time.time() - last_eval > self.config["eval_minutes"] * 60:
                self._report(losses)
                losses, last_eval = [], time.time()
            if time.time() - last_save > CHECKPOINT_SECONDS:
                self.save()
                last_save = time.time()
        if losses:
            self._report(losses)
            self.save()

    def _report(self, losses):
        metrics = self.evaluate()
        turn, ctc = (np.mean(values) if values else None
                     for values in ([loss[k] for loss in losses if loss[k] is not None] for k in (0, 1)))
        line = {"step": self.state["step"], "elapsed": round(self.state["elapsed"]),
                "lr": self.learning_rate(), "loss": turn, "ctc_loss": ctc, **metrics}
        print(json.dumps(line), flush=True)
        with open(self._path("log.jsonl"), "a") as f:
            f.write(json.dumps(line) + "\n")
        if metrics["auc"] > self.state["best_auc"]:
            self.state["best_auc"] = metrics["auc"]
            self.save("best.pt")


def keep_freed_memory():
    """Makes glibc's malloc keep freed memory for reuse instead of handing
    every large block back to the kernel: each step allocates activations of
    tens of MB, and faulting their pages in afresh took half of a step's time."""
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    m_trim_threshold, m_mmap_max = -1, -4
    libc.mallopt(m_mmap_max, 0)
    libc.mallopt(m_trim_threshold, 2**31 - 1)


def cpu_has_bf16_units(cpuinfo="/proc/cpuinfo"):
    """Whether the CPU multiplies bfloat16 natively (AVX512_BF16 or AMX).
    Without them torch emulates bf16, some forty times slower than fp32."""
    try:
        with open(cpuinfo) as f:
            flags = next((line.split(":", 1)[1].split() for line in f if line.startswith("flags")), [])
    except OSError:
        return False
    return not {"avx512_bf16", "amx_bf16"}.isdisjoint(flags)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("config", help="the run's configuration (JSON)")
    parser.add_argument("--minutes", type=float, default=float("inf"),
                        help="stop this invocation after so many minutes (the run's schedule goes on)")
    parser.add_argument("--commit-state", action="store_true",
                        help="write training/state/NAME.pt (fp16 weights) when this invocation ends")
    args = parser.parse_args()
    config = load_config(args.config)
    if config["bf16"] and not cpu_has_bf16_units():
        print("bf16 set aside: this CPU has no bf16 units (AVX512_BF16 or AMX); steps run in fp32", flush=True)
        config["bf16"] = False
    torch.set_num_threads(int(os.environ.get("OMP_NUM_THREADS", "2")))
    # Fresh weights and Adam's second moments make denormal floats, which
    # cost this CPU several times a step's time (measured: fp32 steps 8.6 s
    # flushed against 60-80 s not, bf16 3.5-8 s against 27-35 s).
    torch.set_flush_denormal(True)
    keep_freed_memory()
    trainer = Trainer(config)
    trainer.run(args.minutes)
    if args.commit_state:
        trainer.commit_state()


if __name__ == "__main__":
    main()
