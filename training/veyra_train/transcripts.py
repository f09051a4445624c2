"""Transcripts as CTC targets, in one of two alphabets.

Characters: lower-case letters, space and apostrophe; Russian is
transliterated first, and everything else (punctuation, digits, accents the
alphabet lacks) is dropped, and runs of spaces fold into one. Phones: the
IPA of libespeak-ng's pronunciation (veyra_train.phones). Records carry
their transcript in the language's own script."""
import re
import unicodedata

from veyra_train import russian

ALPHABET = " 'abcdefghijklmnopqrstuvwxyz"
_INDEX = {c: i for i, c in enumerate(ALPHABET)}
TARGET_KINDS = ("characters", "phones")
WINDOW_SECONDS = 8.0  # the network hears the newest 8 s of a clip


def normalise(text):
    plain = unicodedata.normalize("NFKD", text.lower())
    plain = "".join(c if c in _INDEX else " " if c in "-/" or c.isspace() else "" for c in plain)
    return re.sub(r" +", " ", plain).strip()


def encode_text(text, language=None):
    """Character indices of a transcript, or None when there is none (or
    nothing of it is in the alphabet)."""
    if not text:
        return None
    if language == "ru":
        text = russian.transliterate(text)
    indices = [_INDEX[c] for c in normalise(text)]
    return indices or None


def greedy_decode(best_symbols, blank):
    """A CTC head's reading from its best symbol at each position: repeats
    merged, then blanks dropped."""
    symbols, previous = [], None
    for symbol in best_symbols:
        if symbol != previous and symbol != blank:
            symbols.append(symbol)
        previous = symbol
    return symbols


def readable_transcript(record):
    """The record's transcript, or None when its clip is longer than the
    window: the network never hears the first words, which the transcript
    still has."""
    return record.get("transcript") if record["samples"] <= WINDOW_SECONDS * record["rate"] else None


def ctc_targets(records, kind):
    """(number of symbols, per record its target indices or None) for the
    records' readable transcripts in the alphabet `kind`."""
    if kind == "characters":
        return len(ALPHABET), [encode_text(readable_transcript(r), r["language"]) for r in records]
    if kind == "phones":
        from veyra_train.phones import PHONES, Phonemiser  # loads libespeak-ng
        phonemiser = Phonemiser()
        return len(PHONES), [phonemiser.encode(readable_transcript(r), r["language"]) for r in records]
    raise ValueError(f"unknown CTC target kind {kind!r} (one of {', '.join(TARGET_KINDS)})")
