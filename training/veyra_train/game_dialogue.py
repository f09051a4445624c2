"""Acted English dialogue from the game Flight of the Amazon Queen: its data
file, who speaks each line, and the split by conversation.

The data file (`queen.1c` in Debian's flight-of-the-amazon-queen) starts with
"QTBL", a 6-byte version, three flag bytes (floppy, demo, compression), a
big-endian uint16 entry count, then per entry a 12-byte NUL-padded name, a
bundle byte and big-endian uint32 offset and size into the same file. Speech
entries end in ".SB" and hold MP3 streams (mono, 11025 Hz).
"""
import csv
import hashlib
import os
import re
import struct
import subprocess
from dataclasses import dataclass

import numpy as np

PACKAGE = "flight-of-the-amazon-queen"
DATA_FILE = "usr/share/scummvm/flight-of-the-amazon-queen/queen.1c"
LINES_TSV = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                         "data", "game_dialogue", "lines.tsv")
RATE = 11025
_HEADER = struct.Struct(">4s6sBBBH")
_ENTRY = struct.Struct(">12sBII")


class GameDataError(Exception):
    """The game's data file is not what this reader understands."""


@dataclass(frozen=True)
class Entry:
    name: str
    offset: int
    size: int


def read_table(path):
    """The data file's entries by name. Refuses a file whose table or any
    entry's extent does not fit inside it."""
    with open(path, "rb") as f:
        data_size = os.fstat(f.fileno()).st_size
        header = f.read(_HEADER.size)
        if len(header) < _HEADER.size:
            raise GameDataError(f"{path}: too short for the table header")
        magic, _version, _floppy, _demo, _compression, count = _HEADER.unpack(header)
        if magic != b"QTBL":
            raise GameDataError(f"{path}: starts with {magic!r}, not b'QTBL'")
        table = f.read(count * _ENTRY.size)
    if len(table) < count * _ENTRY.size:
        raise GameDataError(f"{path}: table of {count} entries runs past the end of the file")
    entries = {}
    for i in range(count):
        raw_name, _bundle, offset, size = _ENTRY.unpack_from(table, i * _ENTRY.size)
        name = raw_name.split(b"\0", 1)[0].decode("ascii", "replace")
        if offset + size > data_size:
            raise GameDataError(f"{path}: entry {name} ({offset}+{size}) runs past the end of the file")
        entries[name] = Entry(name, offset, size)
    return entries


def read_entry(path, entry):
    with open(path, "rb") as f:
        f.seek(entry.offset)
        return f.read(entry.size)


def decode_mp3(data):
    """Mono float32 samples at RATE from an MP3 stream (Debian's mpg123)."""
    result = subprocess.run(["mpg123", "-q", "-s", "--mono", "-r", str(RATE), "-e", "s16", "-"],
                            input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise GameDataError(f"mpg123 failed: {result.stderr.decode(errors='replace').strip()}")
    return np.frombuffer(result.stdout, dtype="<i2").astype(np.float32) / 32768.0


def read_lines(path=LINES_TSV):
    """(speech file, subtitle text) pairs, in file order."""
    with open(path, newline="", encoding="utf-8") as f:
        reader = csv.reader(f, delimiter="\t", quoting=csv.QUOTE_NONE)
        header = next(reader)
        if header != ["speech_file", "text"]:
            raise GameDataError(f"{path}: unexpected header {header}")
        return [(name, text.strip()) for name, text in reader if text.strip()]


# --- who speaks, and in which conversation ----------------------------------

_DIALOGUE = re.compile(r"^(\d\d)([0-9A-F]{4}|SSSS|XXXX)([JP])[0-9A-Z]\.SB$")
_CUT_SCENE = re.compile(r"^C(\d+)[A-Z]")


def conversation_of(name):
    """The conversation a speech file belongs to: the dialogue's two-digit
    key, the cut scene's room ("C18" for C18A_..C18E_), or "JOE" for Joe's
    remarks, which he makes anywhere."""
    match = _DIALOGUE.match(name)
    if match:
        return match.group(1)
    if name.startswith("JOE"):
        return "JOE"
    match = _CUT_SCENE.match(name)
    if match:
        return "C" + match.group(1)
    return re.sub(r"[_0-9].*$", "", name)


def speaker_of(name):
    """"joe" (the hero, one actor throughout), "other" (the character Joe
    talks to) or "scene" (cut scenes, whose speaker the name does not say)."""
    match = _DIALOGUE.match(name)
    if match:
        return "joe" if match.group(3) == "J" else "other"
    return "joe" if name.startswith("JOE") else "scene"


SPLIT_SHARES = (("train", 0.70), ("val", 0.15), ("test", 0.15))


def split_of_conversations(conversations, seed="game-dialogue-1"):
    """Conversation -> split. Conversations are ordered by a seeded hash and
    taken in turn until each split holds its share of the lines, so whole
    conversations (their speakers and sentences) stay in one split. Joe's
    remarks, with no partner, train."""
    sizes = {}
    for conversation in conversations:
        sizes[conversation] = sizes.get(conversation, 0) + 1
    order = sorted((c for c in sizes if c != "JOE"),
                   key=lambda c: hashlib.sha256(f"{seed}:{c}".encode()).hexdigest())
    total = sum(sizes[c] for c in order)
    assigned, taken = {"JOE": "train"}, 0
    bounds, start = [], 0.0
    for split, share in SPLIT_SHARES:
        start += share
        bounds.append((split, start * total))
    for conversation in order:
        split = next(name for name, bound in bounds if taken < bound)
        assigned[conversation] = split
        taken += sizes[conversation]
    return assigned
