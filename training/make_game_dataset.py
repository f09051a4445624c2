#!/usr/bin/python3
"""Builds the game-dialogue clips: whole lines and lines cut at inner pauses,
labelled from their subtitles, split by conversation, every clip made the
same way whatever its label (veyra_train/construction.py).

    /usr/bin/python3 training/make_game_dataset.py --out training/work/game [--train-draws 2]

Reads the speech from Debian's flight-of-the-amazon-queen package, fetched
with `apt-get download` into --cache (not installed). Writes OUT/audio/ID.f32
(mono float32 at 11025 Hz) and OUT/manifest.jsonl in make_dataset.py's
format, with each clip's conversation, speech file, drawn lead-in and tail.
Labels as veyra_train/line_clips.py gives them: ambiguous clips (whole lines
ending in "...", cuts of lines that hold more than one sentence) go to
SPLIT_ambiguous, reported apart and never scored.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from veyra_train import construction, debian_packages, game_dialogue as game, line_clips  # noqa: E402
from veyra_train.workdir import sole_writer  # noqa: E402

DEFAULT_CACHE = os.path.join(os.path.expanduser("~"), ".cache", "veyra", "game-dialogue")


def clip_jobs(lines, splits, train_draws):
    """(name, text, split, draw) for every clip draw to make."""
    jobs = []
    for name, text in lines:
        split = splits[game.conversation_of(name)]
        for draw in range(train_draws if split == "train" else 1):
            jobs.append((name, text, split, draw))
    return jobs


def line_speech(job, data_path, entries):
    name, text, split, draw = job
    samples = game.decode_mp3(game.read_entry(data_path, entries[name]))
    line = line_clips.RecordedLine(clip_prefix=f"game-{name[:-3]}", text=text, split=split, language="en",
                                   voice=f"game-{game.speaker_of(name)}",
                                   conversation=game.conversation_of(name), speech_file=name)
    return line_clips.line_speech(line, samples, game.RATE, draw)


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

    data_path = os.path.join(debian_packages.unpacked(args.cache, [game.PACKAGE]), game.DATA_FILE)
    entries = game.read_table(data_path)
    lines = [(name, text) for name, text in game.read_lines() if name in entries]
    if args.limit:
        lines = lines[:args.limit]
    splits = game.split_of_conversations(game.conversation_of(name) for name, _ in game.read_lines())
    os.makedirs(os.path.join(args.out, "audio"), exist_ok=True)
    with sole_writer(args.out, "make_game_dataset.py"):
        jobs = [(job, data_path, entries) for job in clip_jobs(lines, splits, args.train_draws)]
        line_clips.write_manifest(_worker, jobs, construction.StratifiedPlans("game-dialogue"), args.out,
                                  args.processes)
    print(f"{len(lines)} lines -> {args.out}/manifest.jsonl")


if __name__ == "__main__":
    main()
