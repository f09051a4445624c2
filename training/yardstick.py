#!/usr/bin/python3
"""Scores a model on a dataset split the way every reported figure must be
scored: per group (voice), on a subset whose classes are matched on clip
length, beside the two checks that the construction does not tell the label.

    /usr/bin/python3 training/yardstick.py --dataset training/work/game --split val \
        --model models/veyra_end_of_turn.onnx --prepare build-training/bin/veyra_train_prepare \
        --evaluator build-training/bin/veyra_train_evaluate --out training/runs/NAME/val_yardstick.json

Per group it reports balanced accuracy and ROC AUC at the node's threshold,
the always-"complete" baseline, the AUC of clip length alone, the
construction AUC (a logistic regression on construction features alone,
cross-validated: it must stay at or below 0.55) and the tail flip rate (how
often the decision changes when only the tail after the last speech is
rebuilt: room tone, digital silence or low noise, of 100, 300 or 500 ms).
Clips of the SPLIT_ambiguous split, never scored, are reported by their mean
probability per kind. --source keeps one source of a mixed dataset (the
speech set's "human" prompt packs or "tts" synthetic clips). Where speech
starts and stops is measured on each clip with one detector, so clips from
any builder are checked alike.
"""
import argparse
import json
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from veyra_train import construction, native  # noqa: E402
from veyra_train.audio import coloured_noise  # noqa: E402
from veyra_train.lengths import matched_subset  # noqa: E402
from veyra_train.metrics import THRESHOLD, roc_auc  # noqa: E402
from veyra_train.workdir import require_output_files  # noqa: E402
from make_features import load_manifest  # noqa: E402

TAIL_KINDS = ("room", "digital", "low")   # the clip's own floor going on, zeros, faint white noise
TAIL_CHECK_SECONDS = (0.1, 0.3, 0.5)
LOW_NOISE_DBFS = -70.0


def split_records(args, split):
    """The split's records, of --source only when it is given."""
    return [r for r in load_manifest(args.dataset, split)
            if args.source is None or r.get("source") == args.source]


def load_audio(dataset, record):
    return np.fromfile(os.path.join(dataset, "audio", record["id"] + ".f32"), np.float32)


class MeasuredClip:
    """A clip with where its speech starts and stops, as measured."""

    def __init__(self, samples, rate):
        self.samples, self.rate = samples, rate
        layout = construction.speech_layout(samples, rate)
        self.onset = layout.onset if layout else 0
        last = layout.ends[-1] if layout else len(samples)
        self.body = min(len(samples), last + int(construction.END_MARGIN_SECONDS * rate))

    def features(self):
        return construction.construction_features(self.samples, self.rate, self.onset / self.rate,
                                                  (len(self.samples) - self.body) / self.rate)

    def floor_dbfs(self):
        lead = self.samples[:self.onset] if self.onset >= int(0.02 * self.rate) else self.samples[self.body:]
        return float(10 * np.log10(np.mean(np.asarray(lead, np.float64) ** 2) + 1e-20)) if len(lead) else -120.0

    def with_tail(self, kind, seconds, seed):
        """The clip up to its last speech, then a rebuilt tail."""
        length = int(seconds * self.rate)
        rng = np.random.default_rng(seed)
        if kind == "room":
            tail = coloured_noise(length, rng) * np.float32(10 ** (self.floor_dbfs() / 20))
        elif kind == "digital":
            tail = np.zeros(length, np.float32)
        else:
            tail = rng.standard_normal(length).astype(np.float32) * np.float32(
                10 ** (LOW_NOISE_DBFS / 20))
        return np.concatenate([self.samples[:self.body], tail]).astype(np.float32)


def tail_variants():
    return [(kind, seconds) for kind in TAIL_KINDS for seconds in TAIL_CHECK_SECONDS]


def probabilities(args, clips):
    """The model's probabilities for (rate, samples) clips, through the
    node's resampler and extractor."""
    with tempfile.TemporaryDirectory() as tmp:
        listed = []
        for i, (rate, samples) in enumerate(clips):
            path = os.path.join(tmp, f"{i}.f32")
            samples.astype(np.float32).tofile(path)
            listed.append((rate, path))
        return native.score(args.evaluator, args.model, native.prepare_features(args.prepare, listed))


def balanced_accuracy(labels, probs):
    labels, decided = np.asarray(labels) > 0.5, np.asarray(probs) > THRESHOLD
    return float(np.mean([np.mean(decided[labels]), np.mean(~decided[~labels])]))


def group_indices(records, key):
    groups = {"all": np.arange(len(records))}
    for value in sorted({r[key] for r in records}):
        groups[f"{key}={value}"] = np.array([i for i, r in enumerate(records) if r[key] == value])
    return groups


def matched(records, key):
    """Indices matched on clip length within every group value."""
    labels = np.array([r["label"] for r in records], np.float64)
    seconds = np.array([r["samples"] / r["rate"] for r in records])
    kept = []
    for name, idx in group_indices(records, key).items():
        if name != "all":
            kept.append(idx[matched_subset(labels[idx], seconds[idx])])
    return np.sort(np.concatenate(kept)) if kept else np.zeros(0, int)


def report_group(labels, probs, seconds, construction_x, flips):
    return {
        "count": int(len(labels)),
        "complete": int((labels > 0.5).sum()),
        "balanced_accuracy": balanced_accuracy(labels, probs),
        "auc": roc_auc(labels, probs),
        "baseline_accuracy": float(np.mean(labels > 0.5)),
        "length_auc": roc_auc(labels, seconds),
        "construction_auc": construction.construction_auc(construction_x, labels) if len(labels) >= 20 else None,
        "tail_flip_rate": float(flips.mean()) if flips is not None else None,
    }


class NoClips(Exception):
    pass


def evaluate(args):
    scored = [r for r in split_records(args, args.split) if r["label"] is not None]
    if not scored:
        raise NoClips(f"no labelled clips in {args.dataset}, split {args.split}"
                      + (f", source {args.source}" if args.source else ""))
    keep = matched(scored, args.group_by)
    records = [scored[i] for i in keep]
    clips = [MeasuredClip(load_audio(args.dataset, r), r["rate"]) for r in records]
    labels = np.array([r["label"] for r in records], np.float64)
    seconds = np.array([len(c.samples) / c.rate for c in clips])
    construction_x = np.array([c.features() for c in clips])
    probs = probabilities(args, [(c.rate, c.samples) for c in clips])
    flips = None
    if not args.no_tail_check:
        variants = tail_variants()
        rebuilt = [(c.rate, c.with_tail(kind, length, seed=i * 31 + j))
                   for i, c in enumerate(clips) for j, (kind, length) in enumerate(variants)]
        varied = probabilities(args, rebuilt).reshape(len(clips), len(variants))
        flips = (varied > THRESHOLD) != (probs[:, None] > THRESHOLD)
    result = {"dataset": args.dataset, "split": args.split, "source": args.source, "model": args.model,
              "clips_in_split": len(scored), "matched_clips": len(records), "groups": {}}
    for name, idx in group_indices(records, args.group_by).items():
        result["groups"][name] = report_group(labels[idx], probs[idx], seconds[idx], construction_x[idx],
                                              None if flips is None else flips[idx])
    result["ambiguous"] = ambiguous_report(args)
    return result


def ambiguous_report(args):
    records = split_records(args, f"{args.split}_ambiguous")
    if not records:
        return {}
    probs = probabilities(args, [(r["rate"], load_audio(args.dataset, r)) for r in records])
    return {kind: {"count": int(sum(r["kind"] == kind for r in records)),
                   "mean_probability": float(np.mean([p for p, r in zip(probs, records) if r["kind"] == kind]))}
            for kind in sorted({r["kind"] for r in records})}


def markdown(result):
    def cell(value):
        return "-" if value is None else f"{value:.3f}"
    source = f" / {result['source']}" if result["source"] else ""
    lines = [f"{result['dataset']} / {result['split']}{source}: {result['matched_clips']} of "
             f"{result['clips_in_split']} labelled clips, matched on length per group",
             "",
             "| Group | n (complete) | Balanced accuracy | ROC AUC | Always-complete accuracy | Length AUC "
             "| Construction AUC | Tail flip rate |",
             "|---|---|---|---|---|---|---|---|"]
    for name, g in result["groups"].items():
        lines.append(f"| {name} | {g['count']} ({g['complete']}) | {cell(g['balanced_accuracy'])} | "
                     f"{cell(g['auc'])} | {cell(g['baseline_accuracy'])} | {cell(g['length_auc'])} | "
                     f"{cell(g['construction_auc'])} | {cell(g['tail_flip_rate'])} |")
    if result["ambiguous"]:
        lines += ["", "Never scored: " + "; ".join(f"{kind} {a['count']} clips, mean probability "
                                                   f"{a['mean_probability']:.3f}"
                                                   for kind, a in result["ambiguous"].items())]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dataset", required=True)
    parser.add_argument("--split", default="val")
    parser.add_argument("--model", required=True)
    parser.add_argument("--prepare", required=True, help="path of veyra_train_prepare")
    parser.add_argument("--evaluator", required=True, help="path of veyra_train_evaluate")
    parser.add_argument("--source", help='score only clips of this source ("human" or "tts")')
    parser.add_argument("--group-by", default="voice")
    parser.add_argument("--no-tail-check", action="store_true")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    require_output_files(parser, out=args.out)
    try:
        result = evaluate(args)
    except NoClips as error:
        parser.error(str(error))
    with open(args.out, "w") as f:
        json.dump(result, f, indent=1)
    table = markdown(result)
    with open(os.path.splitext(args.out)[0] + ".md", "w") as f:
        f.write(table + "\n")
    print(table)


if __name__ == "__main__":
    main()
