"""Transcripts as character targets for the CTC head: lower-case letters,
space and apostrophe; everything else (punctuation, digits, accents the
alphabet lacks) is dropped, and runs of spaces fold into one."""
import re
import unicodedata

ALPHABET = " 'abcdefghijklmnopqrstuvwxyz"
_INDEX = {c: i for i, c in enumerate(ALPHABET)}


def normalise(text):
    plain = unicodedata.normalize("NFKD", text.lower())
    plain = "".join(c if c in _INDEX else " " if c in "-/" or c.isspace() else "" for c in plain)
    return re.sub(r" +", " ", plain).strip()


def encode_text(text):
    """Character indices of a transcript, or None when there is none (or
    nothing of it is in the alphabet)."""
    if not text:
        return None
    indices = [_INDEX[c] for c in normalise(text)]
    return indices or None
