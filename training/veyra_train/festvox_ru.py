"""Debian's festvox-ru: one man reading 620 Russian sentences (the recordings
festival's msu_ru_nsh_clunits voice is spliced from), with their texts and
phone labels, and where he pauses between which words.

Under VOICE_DIR:
  etc/txt.done.data  one `( ru_0001 "text" )` line per recording; a "+"
                     before a vowel marks its stress for the synthesiser
  lab/NAME.lab       Festival's label format: header lines up to a "#" line,
                     then "END_TIME COLOUR PHONE" per phone, each starting
                     where the one before ends; silence is "pau"
  wav/NAME.wav       16-bit mono PCM at 16 kHz

The labels have phones but no words. Which words come before a pause is
found by lining the phones up with the sounds the sentence's spelling
suggests (russian.sound_classes), a pause costing nothing only between words.
"""
import math
import os
import re
from dataclasses import dataclass
from typing import Optional

from . import russian

PACKAGE = "festvox-ru"
VOICE_DIR = "/usr/share/festival/voices/russian/msu_ru_nsh_clunits"
SILENCE = "pau"


class FestvoxRuError(Exception):
    """festvox-ru's files are not what this reader understands."""


@dataclass(frozen=True)
class Segment:
    start: float
    end: float
    phone: str


@dataclass(frozen=True)
class Recording:
    name: str
    text: str        # without the stress marks
    segments: tuple  # Segment, in time order
    wav_path: str


@dataclass(frozen=True)
class Pause:
    """A labelled pause inside the speech, in seconds, and how many words of
    the text come before it (None when the labels do not line up with a
    word boundary there)."""
    start: float
    end: float
    words_before: Optional[int]


def _numbered_lines(path):
    try:
        with open(path, "rb") as f:
            raw_lines = f.read().split(b"\n")
    except OSError as error:
        raise FestvoxRuError(f"{path}: {error.strerror}") from None
    for number, raw in enumerate(raw_lines, 1):
        try:
            yield number, raw.decode("utf-8").strip()
        except UnicodeDecodeError:
            raise FestvoxRuError(f"{path}:{number}: not UTF-8") from None


_TEXT_LINE = re.compile(r'^\(\s*(\S+)\s+"(.*)"\s*\)$')


def read_texts(path):
    """Recording name -> sentence, in the file's order, stress marks removed."""
    texts = {}
    for number, line in _numbered_lines(path):
        if not line:
            continue
        match = _TEXT_LINE.match(line)
        if not match:
            raise FestvoxRuError(f'{path}:{number}: not a ( name "text" ) line: {line[:60]!r}')
        name, text = match.groups()
        if name in texts:
            raise FestvoxRuError(f"{path}:{number}: {name} appears a second time")
        if not russian.words(text):
            raise FestvoxRuError(f"{path}:{number}: {name} has no words")
        texts[name] = text.replace("+", "")
    return texts


def read_labels(path):
    """The label file's phones as Segments."""
    segments, in_body, start = [], False, 0.0
    for number, line in _numbered_lines(path):
        if not in_body:
            in_body = line == "#"
            continue
        if not line:
            continue
        fields = line.split()
        if len(fields) != 3:
            raise FestvoxRuError(f"{path}:{number}: expected 'END_TIME COLOUR PHONE', got {line[:60]!r}")
        try:
            end = float(fields[0])
        except ValueError:
            raise FestvoxRuError(f"{path}:{number}: end time {fields[0]!r} is not a number") from None
        if not (math.isfinite(end) and end >= start):
            raise FestvoxRuError(f"{path}:{number}: end time {fields[0]} is before the phone's start {start}")
        segments.append(Segment(start, end, fields[2]))
        start = end
    if not in_body:
        raise FestvoxRuError(f"{path}: no '#' line ends the header")
    if not segments:
        raise FestvoxRuError(f"{path}: no phones")
    return tuple(segments)


def read_voice(voice_dir=VOICE_DIR):
    """Every recording, in txt.done.data's order, its labels read (so that a
    bad file stops the build before any clip is written)."""
    recordings = []
    for name, text in read_texts(os.path.join(voice_dir, "etc", "txt.done.data")).items():
        wav_path = os.path.join(voice_dir, "wav", name + ".wav")
        if not os.path.isfile(wav_path):
            raise FestvoxRuError(f"{wav_path}: missing, though txt.done.data names {name}")
        segments = read_labels(os.path.join(voice_dir, "lab", name + ".lab"))
        recordings.append(Recording(name, text, segments, wav_path))
    return recordings


# --- pauses and the words before them ---------------------------------------

def inner_pauses(recording):
    """The pauses between the first and the last phone of speech (a run of
    silence labels is one pause), each with the words spoken before it."""
    segments = recording.segments
    speech = [i for i, s in enumerate(segments) if s.phone != SILENCE]
    if not speech:
        return []
    inner = segments[speech[0]:speech[-1] + 1]
    counts = iter(_words_before_silences(recording.name, [s.phone for s in inner],
                                         russian.words(recording.text)))
    pauses = []
    for i, segment in enumerate(inner):
        if segment.phone != SILENCE:
            continue
        count = next(counts)
        if inner[i - 1].phone == SILENCE:
            pauses[-1] = Pause(pauses[-1].start, segment.end, pauses[-1].words_before)
        else:
            pauses.append(Pause(segment.start, segment.end, count))
    return pauses


# The voice's phones in russian.sound_classes' classes.
_PHONE_CLASSES = {phone: "V" for phone in "a aa ae ay e ee i ii oo u uu ur y yy".split()}
_PHONE_CLASSES.update({phone: sound_class for sound_class, phones in {
    "p": "b bb p pp", "f": "v vv f ff", "k": "g gg k kk", "t": "d dd t tt", "s": "z zz s ss",
    "sh": "zh sh", "sch": "sch", "ch": "ch", "c": "c", "h": "h hh", "j": "j",
    "l": "l ll", "m": "m mm", "n": "n nn", "r": "r rr"}.items() for phone in phones.split()})

# Costs of lining the labels' phones up with the spelling's sounds.
_SKIP = 1.0                # a phone the spelling does not predict, or a predicted one not spoken
_SWAP_CONSONANT = 1.0      # another consonant class
_SWAP_VOWEL = 2.0          # vowel for consonant: no cheaper than a skip on each side
_PAUSE_IN_WORD = 3.0       # the labeller pauses only between words
_PAUSE_AFTER_BARE = 0.5    # "в", "к", "с" lean on the next word: a pause goes before them


def _words_before_silences(name, phones, words):
    """For each silence in phones (which start and end with speech), the
    number of words before it, or None where it lines up inside a word."""
    classes = []
    for phone in phones:
        if phone != SILENCE and phone not in _PHONE_CLASSES:
            raise FestvoxRuError(f"{name}: unknown phone {phone!r} in its labels")
        classes.append(_PHONE_CLASSES.get(phone))
    expected, pause_cost, words_at = [], {}, {}
    for count, word in enumerate(words, 1):
        sounds = russian.sound_classes(word)
        expected += sounds
        if count < len(words) and len(expected) not in words_at:
            words_at[len(expected)] = count
            pause_cost[len(expected)] = 0.0 if "V" in sounds else _PAUSE_AFTER_BARE
    return [words_at.get(position) for position in _align(classes, expected, pause_cost)]


def _align(classes, expected, pause_cost):
    """Least-cost alignment of label classes (None for silence) with the
    expected classes; answers, for each silence, the count of expected
    sounds before it."""
    n, m = len(classes), len(expected)
    cost = [[math.inf] * (m + 1) for _ in range(n + 1)]
    move = [[0] * (m + 1) for _ in range(n + 1)]
    cost[0][0] = 0.0
    for i in range(n + 1):
        for j in range(m + 1):
            if i:
                label = classes[i - 1]
                step = pause_cost.get(j, _PAUSE_IN_WORD) if label is None else _SKIP
                if cost[i - 1][j] + step < cost[i][j]:
                    cost[i][j], move[i][j] = cost[i - 1][j] + step, 1
                if j and label is not None:
                    want = expected[j - 1]
                    swap = 0.0 if label == want else _SWAP_VOWEL if "V" in (label, want) else _SWAP_CONSONANT
                    if cost[i - 1][j - 1] + swap < cost[i][j]:
                        cost[i][j], move[i][j] = cost[i - 1][j - 1] + swap, 3
            if j and cost[i][j - 1] + _SKIP < cost[i][j]:
                cost[i][j], move[i][j] = cost[i][j - 1] + _SKIP, 2
    silences, i, j = [], n, m
    while i or j:
        if move[i][j] == 1:
            if classes[i - 1] is None:
                silences.append(j)
            i -= 1
        elif move[i][j] == 2:
            j -= 1
        else:
            i, j = i - 1, j - 1
    return silences[::-1]
