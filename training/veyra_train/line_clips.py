"""The clips of one recorded line of dialogue: the whole line, and the line
cut at each inner pause, each labelled as its text allows (line_labels.py)
and built by the one construction (construction.py), with a manifest record
in make_dataset.py's format. Labels:
  whole      1  a whole line whose text ends a sentence
  comma      0  a whole line ending in a comma: the sentence goes on
  cut        0  a one-sentence line cut at an inner pause
  trailing   -  a whole line ending in "...": ambiguous
  between    -  a cut of a line holding more than one sentence: ambiguous
Ambiguous clips go to SPLIT_ambiguous, reported apart and never scored.

A line's speech is prepared in worker processes (line_speech); the clips are
finished in one place, in job order (write_manifest), so that their plans
can be stratified (construction.StratifiedPlans).
"""
import hashlib
import json
import os
from dataclasses import dataclass
from multiprocessing import Pool

import numpy as np

from . import construction, line_labels


@dataclass(frozen=True)
class RecordedLine:
    clip_prefix: str     # every clip's id starts with it
    text: str
    split: str
    language: str
    voice: str
    conversation: str
    speech_file: str


def planned_ends(layout, text, rate, cut_ends=None):
    """(kind, label, end sample) of each clip the line gives; cuts at
    `cut_ends`, or at every inner end of the layout."""
    labels = line_labels.labels_of(text)
    ends = []
    if labels["whole"] is not None:
        ends.append(("whole" if labels["whole"] else "comma", labels["whole"], layout.ends[-1]))
    elif labels["end"] == "trails":
        ends.append(("trailing", None, layout.ends[-1]))
    for end in layout.cut_ends(rate) if cut_ends is None else cut_ends:
        ends.append(("cut", 0, end) if labels["cuts"] == 0 else ("between", None, end))
    return ends


def _rng(clip_id, stage):
    return np.random.default_rng(int(hashlib.sha256(f"{clip_id}:{stage}".encode()).hexdigest()[:15], 16))


def line_speech(line, samples, rate, draw, choose_cuts=None):
    """(record, speech, rate) of each clip that one draw of a recording
    (mono samples at `rate`) gives, the speech as the clip will hold it. A
    recording without speech gives none. choose_cuts(layout), where a source
    knows more than the layout, answers {inner end: transcript of the words
    before it, or None} for the ends to cut at; without it every inner end
    is cut, untranscribed."""
    layout = construction.speech_layout(samples, rate)
    if layout is None:
        return []
    cut_transcripts = choose_cuts(layout) if choose_cuts else dict.fromkeys(layout.cut_ends(rate))
    clips = []
    for index, (kind, label, end) in enumerate(planned_ends(layout, line.text, rate, list(cut_transcripts))):
        transcript = line.text if end == layout.ends[-1] else cut_transcripts[end]
        clip_id = f"{line.clip_prefix}-{kind}{index}-d{draw}"
        speech = construction.clip_speech(samples, rate, layout.onset, end, _rng(clip_id, "speech"),
                                          augment=line.split == "train")
        clips.append(({
            "id": clip_id, "split": line.split if label is not None else f"{line.split}_ambiguous",
            "language": line.language, "source": "human", "voice": line.voice, "label": label,
            "kind": kind, "text": line.text, "transcript": transcript,
            "conversation": line.conversation, "speech_file": line.speech_file,
            "speech_seconds": round((end - layout.onset) / rate, 3),
        }, speech, rate))
    return clips


def finish_clips(clips, plans, out):
    """Builds and writes (OUT/audio/ID.f32) each clip around its speech, its
    plan the next of its split, voice and label; answers the finished
    records."""
    records = []
    for record, speech, rate in clips:
        rng = _rng(record["id"], "clip")
        plan = plans.next((record["split"], record["voice"]), record["label"], rng)
        clip, clip_rate = construction.finish_clip(speech, rate, plan, rng, augment=record["split"] == "train")
        clip.astype(np.float32).tofile(os.path.join(out, "audio", record["id"] + ".f32"))
        records.append({**record, "rate": clip_rate, "samples": len(clip),
                        "lead_seconds": round(plan.lead_seconds, 4),
                        "tail_seconds": round(plan.tail_seconds, 4)})
    return records


def write_manifest(worker, jobs, plans, out, processes):
    """Runs worker(job) -> line_speech's clips over the jobs in `processes`
    processes, finishes the clips in the jobs' order and writes every record
    to OUT/manifest.jsonl."""
    with Pool(processes) as pool, open(os.path.join(out, "manifest.jsonl"), "w") as manifest:
        for clips in pool.imap(worker, jobs, chunksize=16):
            for record in finish_clips(clips, plans, out):
                manifest.write(json.dumps(record, ensure_ascii=False) + "\n")
