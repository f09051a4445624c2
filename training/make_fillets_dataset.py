#!/usr/bin/python3
"""Builds the Fish Fillets NG dialogue clips: Czech and Dutch lines, whole and
cut at inner pauses, labelled from their text, every clip made the same way
whatever its label (veyra_train/line_clips.py).

    /usr/bin/python3 training/make_fillets_dataset.py --out training/work/fillets [--train-draws 2]

Reads the dialogue scripts and voices from Debian's fillets-ng-data,
fillets-ng-data-cs and fillets-ng-data-nl, fetched with `apt-get download`
into --cache (not installed). Writes OUT/audio/ID.f32 (mono float32 at the
voice file's rate) and OUT/manifest.jsonl in make_dataset.py's format, each
clip's conversation being its level. Every clip trains: the game's few actors
speak in every level, so no part of it would hold voices a model has not
heard. Ambiguous clips go to train_ambiguous. Lines whose voice file is
missing (some levels are voiced in one language only) are skipped and counted.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from veyra_train import construction, debian_packages, fillets_dialogue as fillets, line_clips  # noqa: E402
from veyra_train.workdir import sole_writer  # noqa: E402

DEFAULT_CACHE = os.path.join(os.path.expanduser("~"), ".cache", "veyra", "fillets")
SPLIT = "train"


def voiced_lines(game_dir, limit):
    """The lines of every language whose voice file is there (the first
    `limit` of each language, if given), and the count of those skipped per
    language."""
    lines, missing = [], {}
    for language in fillets.LANGUAGES:
        voiced = []
        for line in fillets.voice_lines(game_dir, language):
            if os.path.exists(line.audio):
                voiced.append(line)
            else:
                missing[language] = missing.get(language, 0) + 1
        lines += voiced[:limit] if limit else voiced
    return lines, missing


def recorded_line(voice_line, game_dir):
    level = voice_line.level
    return line_clips.RecordedLine(
        clip_prefix=f"fillets-{voice_line.language}-{level.replace('/', '-')}-{voice_line.name}",
        text=voice_line.text, split=SPLIT, language=voice_line.language,
        voice=f"fillets-{voice_line.language}-{voice_line.speaker}", conversation=level,
        speech_file=os.path.relpath(voice_line.audio, game_dir))


def _worker(args):
    voice_line, draw, game_dir = args
    samples, rate = fillets.decode(voice_line.audio)
    return line_clips.line_speech(recorded_line(voice_line, game_dir), samples, rate, draw)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--cache", default=DEFAULT_CACHE, help="where the packages are fetched and unpacked")
    parser.add_argument("--train-draws", type=int, default=2, help="draws of every line")
    parser.add_argument("--processes", type=int, default=os.cpu_count())
    parser.add_argument("--limit", type=int, default=0, help="only the first N lines of each language (for tests)")
    args = parser.parse_args()

    game_dir = os.path.join(debian_packages.unpacked(args.cache, fillets.PACKAGES), fillets.GAME_DIR)
    lines, missing = voiced_lines(game_dir, args.limit)
    for language, count in sorted(missing.items()):
        print(f"{language}: {count} lines without a voice file, skipped")
    os.makedirs(os.path.join(args.out, "audio"), exist_ok=True)
    with sole_writer(args.out, "make_fillets_dataset.py"):
        jobs = [(line, draw, game_dir) for line in lines for draw in range(args.train_draws)]
        line_clips.write_manifest(_worker, jobs, construction.StratifiedPlans("fillets-dialogue"), args.out,
                                  args.processes)
    print(f"{len(lines)} lines -> {args.out}/manifest.jsonl")


if __name__ == "__main__":
    main()
