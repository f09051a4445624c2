#!/usr/bin/python3
"""Builds the game-dialogue clips: whole lines and lines cut at inner pauses,
labelled from their subtitles, split by conversation, every clip made the
same way whatever its label (veyra_train/construction.py).

    /usr/bin/python3 training/make_game_dataset.py --out training/work/game [--train-draws 2]

Reads the speech from Debian's flight-of-the-amazon-queen package, fetched
with `apt-get download` into --cache (not installed). Writes OUT/audio/ID.f32
(mono float32 at 11025 Hz) and OUT/manifest.jsonl in make_dataset.py's
format, with each clip's conversation, speech file, drawn lead-in and tail. Labels:
  whole   1  a whole line whose text ends a sentence
  comma   0  a whole line ending in a comma: the sentence goes on
  cut     0  a one-sentence line cut at an inner pause
Ambiguous clips go to the val_ambiguous and test_ambiguous splits, reported
apart and never scored: whole lines ending in "...", and cuts of lines that
hold more than one sentence (the pause may fall between them).
"""
import argparse
import glob
import hashlib
import json
import os
import subprocess
import sys
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from veyra_train import construction, game_dialogue as game, line_labels  # noqa: E402
from veyra_train.workdir import sole_writer  # noqa: E402

DEFAULT_CACHE = os.path.join(os.path.expanduser("~"), ".cache", "veyra", "game-dialogue")


def unpacked_package(cache):
    """The package's files under cache/root, fetched and unpacked once."""
    root = os.path.join(cache, "root")
    data = os.path.join(root, game.DATA_FILE)
    if os.path.exists(data):
        return data
    os.makedirs(cache, exist_ok=True)
    debs = glob.glob(os.path.join(cache, f"{game.PACKAGE}_*.deb"))
    if not debs:
        subprocess.run(["apt-get", "download", game.PACKAGE], cwd=cache, check=True)
        debs = glob.glob(os.path.join(cache, f"{game.PACKAGE}_*.deb"))
    subprocess.run(["dpkg-deb", "-x", debs[0], root], check=True)
    return data


def clip_jobs(lines, splits, train_draws):
    """(name, text, split, draw) for every clip draw to make."""
    jobs = []
    for name, text in lines:
        split = splits[game.conversation_of(name)]
        for draw in range(train_draws if split == "train" else 1):
            jobs.append((name, text, split, draw))
    return jobs


def planned_ends(layout, text, rate):
    """(kind, label, end sample) of each clip the line gives."""
    labels = line_labels.labels_of(text)
    ends = []
    if labels["whole"] is not None:
        ends.append(("whole" if labels["whole"] else "comma", labels["whole"], layout.ends[-1]))
    elif labels["end"] == "trails":
        ends.append(("trailing", None, layout.ends[-1]))
    for end in layout.cut_ends(rate):
        ends.append(("cut", 0, end) if labels["cuts"] == 0 else ("between", None, end))
    return ends


def _rng(clip_id, stage):
    return np.random.default_rng(int(hashlib.sha256(f"{clip_id}:{stage}".encode()).hexdigest()[:15], 16))


def line_speech(job, data_path, entries):
    """(record, speech) of each clip the line gives, the speech as the clip
    will hold it; the rest of the clip is built in one place, in order, so
    that plans can be stratified (finish_clips)."""
    name, text, split, draw = job
    samples = game.decode_mp3(game.read_entry(data_path, entries[name]))
    layout = construction.speech_layout(samples, game.RATE)
    if layout is None:
        return []
    clips = []
    for index, (kind, label, end) in enumerate(planned_ends(layout, text, game.RATE)):
        clip_id = f"game-{name[:-3]}-{kind}{index}-d{draw}"
        speech = construction.clip_speech(samples, game.RATE, layout.onset, end, _rng(clip_id, "speech"),
                                          augment=split == "train")
        scored = label is not None
        clips.append(({
            "id": clip_id, "split": split if scored else f"{split}_ambiguous", "language": "en",
            "source": "human", "voice": f"game-{game.speaker_of(name)}", "label": label,
            "kind": kind, "text": text, "transcript": text if end == layout.ends[-1] else None,
            "conversation": game.conversation_of(name), "speech_file": name,
            "speech_seconds": round((end - layout.onset) / game.RATE, 3),
        }, speech))
    return clips


def finish_clips(clips, plans, out):
    """Builds and writes each clip around its speech, its plan the next of
    its split, voice and label; answers the finished records."""
    records = []
    for record, speech in clips:
        rng = _rng(record["id"], "clip")
        augment = record["split"] == "train"
        plan = plans.next((record["split"], record["voice"]), record["label"], rng)
        clip, rate = construction.finish_clip(speech, game.RATE, plan, rng, augment)
        clip.astype(np.float32).tofile(os.path.join(out, "audio", record["id"] + ".f32"))
        records.append({**record, "rate": rate, "samples": len(clip),
                        "lead_seconds": round(plan.lead_seconds, 4),
                        "tail_seconds": round(plan.tail_seconds, 4)})
    return records


def _worker(args):
    job, data_path, entries = args
    return line_speech(job, data_path, entries)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--cache", default=DEFAULT_CACHE, help="where the package is fetched and unpacked")
    parser.add_argument("--train-draws", type=int, default=2, help="draws of every training line")
    parser.add_argument("--processes", type=int, default=os.cpu_count())
    parser.add_argument("--limit", type=int, default=0, help="only the first N lines (for tests)")
    args = parser.parse_args()

    data_path = unpacked_package(args.cache)
    entries = game.read_table(data_path)
    lines = [(name, text) for name, text in game.read_lines() if name in entries]
    if args.limit:
        lines = lines[:args.limit]
    splits = game.split_of_conversations(game.conversation_of(name) for name, _ in game.read_lines())
    os.makedirs(os.path.join(args.out, "audio"), exist_ok=True)
    with sole_writer(args.out, "make_game_dataset.py"):
        jobs = [(job, data_path, entries) for job in clip_jobs(lines, splits, args.train_draws)]
        plans = construction.StratifiedPlans("game-dialogue")
        with Pool(args.processes) as pool, open(os.path.join(args.out, "manifest.jsonl"), "w") as manifest:
            for clips in pool.imap(_worker, jobs, chunksize=16):
                for record in finish_clips(clips, plans, args.out):
                    manifest.write(json.dumps(record, ensure_ascii=False) + "\n")
    print(f"{len(lines)} lines -> {args.out}/manifest.jsonl")


if __name__ == "__main__":
    main()
