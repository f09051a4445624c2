#!/usr/bin/python3
"""Builds clips of festvox-ru's read Russian sentences: whole sentences and
sentences cut at inner pauses, labelled from their texts and made as every
recorded line's clips are (veyra_train/line_clips.py).

    /usr/bin/python3 training/make_festvox_ru_dataset.py --out training/work/festvox_ru [--train-draws 2]

Reads Debian's festvox-ru (scripts/setup.sh --training installs it). Writes
OUT/audio/ID.f32 (mono float32 at the recording's 16 kHz) and
OUT/manifest.jsonl in make_dataset.py's format, each clip's conversation
being its recording. A cut ends where the speech detector ends a stretch of
speech, as every cut does, and only where the phone labels put a pause there;
its transcript is the words before that pause, in Cyrillic like `text`. One speaker, so every clip
trains; ambiguous clips go to train_ambiguous.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from veyra_train import audio, construction, festvox_ru, line_clips, russian  # noqa: E402
from veyra_train.workdir import sole_writer  # noqa: E402

SPLIT = "train"

# The labels start a pause after the fading end of the last sound, which the
# detector already hears as silence: measured on the package, its ends fall
# up to 0.1 s before the labelled start.
PAUSE_LEAD_SECONDS = 0.1


def confirmed_cuts(cut_ends, pauses, rate, text):
    """{end: transcript of the words before it, or None} of the detected
    inner ends (samples) that fall in a labelled pause."""
    cuts = {}
    for end in cut_ends:
        pause = next((p for p in pauses if p.start - PAUSE_LEAD_SECONDS <= end / rate <= p.end), None)
        if pause is not None:
            cuts[end] = (None if pause.words_before is None
                         else russian.prefix(text, pause.words_before))
    return cuts


def recorded_line(recording):
    return line_clips.RecordedLine(
        clip_prefix=f"festvox-ru-{recording.name}", text=recording.text, split=SPLIT, language="ru",
        voice="festvox-ru-nsh", conversation=recording.name, speech_file=os.path.basename(recording.wav_path))


def recording_speech(recording, draw):
    """line_clips.line_speech's clips of one draw of the recording."""
    samples, rate = audio.read_wav(recording.wav_path)
    pauses = festvox_ru.inner_pauses(recording)
    return line_clips.line_speech(
        recorded_line(recording), samples, rate, draw,
        choose_cuts=lambda layout: confirmed_cuts(layout.cut_ends(rate), pauses, rate, recording.text))


def _worker(args):
    return recording_speech(*args)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--voice-dir", default=festvox_ru.VOICE_DIR, help="the installed voice's folder")
    parser.add_argument("--train-draws", type=int, default=2, help="draws of every recording")
    parser.add_argument("--processes", type=int, default=os.cpu_count())
    parser.add_argument("--limit", type=int, default=0, help="only the first N recordings (for tests)")
    args = parser.parse_args()

    os.makedirs(os.path.join(args.out, "audio"), exist_ok=True)
    try:
        # Every text and label file is read and checked before any clip is written.
        recordings = festvox_ru.read_voice(args.voice_dir)[:args.limit or None]
        with sole_writer(args.out, "make_festvox_ru_dataset.py"):
            jobs = [(recording, draw) for recording in recordings for draw in range(args.train_draws)]
            line_clips.write_manifest(_worker, jobs, construction.StratifiedPlans("festvox-ru"), args.out,
                                      args.processes)
    except (festvox_ru.FestvoxRuError, audio.AudioFileError) as error:
        raise SystemExit(f"festvox-ru: {error}") from None
    print(f"{len(recordings)} recordings -> {args.out}/manifest.jsonl")


if __name__ == "__main__":
    main()
