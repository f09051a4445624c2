"""Speech from libespeak-ng itself, with where each word starts in it.

The espeak-ng command writes audio only. The library, driven through ctypes,
gives the same samples and also reports a word event at each word's first
sample, so a sentence can be cut after a word without guessing from its
energy. Only the shared library is needed; the layouts below follow its
public header (speak_lib.h, API revision 12).

The library keeps state from one message to the next: in a long-lived
process the same sentence comes out a little different each time (up to 2 %
longer after other voices) and no longer as the command speaks it. Each
sentence is therefore spoken by a fresh child process running this file,
as the command is a fresh process.
"""
import ctypes
import json
import re
import subprocess
import sys
from dataclasses import dataclass

import numpy as np

LIBRARY = "libespeak-ng.so.1"

AUDIO_OUTPUT_SYNCHRONOUS = 2
EVENT_LIST_TERMINATED = 0
EVENT_WORD = 1
POS_CHARACTER = 1
CHARS_UTF8 = 1
ENDPAUSE = 0x1000          # the command's sentence-final pause, so lengths match it
PARAMETER_RATE = 1
PARAMETER_PITCH = 3
EE_OK = 0


class _EventId(ctypes.Union):
    _fields_ = [("number", ctypes.c_int), ("name", ctypes.c_char_p), ("string", ctypes.c_char * 8)]


class _Event(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("unique_identifier", ctypes.c_uint),
                ("text_position", ctypes.c_int), ("length", ctypes.c_int),
                ("audio_position", ctypes.c_int),  # milliseconds into the message's audio
                ("sample", ctypes.c_int), ("user_data", ctypes.c_void_p), ("id", _EventId)]


class _VoiceProperties(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("languages", ctypes.c_char_p), ("identifier", ctypes.c_char_p),
                ("gender", ctypes.c_ubyte), ("age", ctypes.c_ubyte), ("variant", ctypes.c_ubyte),
                ("xx1", ctypes.c_ubyte), ("score", ctypes.c_int), ("spare", ctypes.c_void_p)]


_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_short), ctypes.c_int,
                             ctypes.POINTER(_Event))


@dataclass(frozen=True)
class TimedSpeech:
    samples: np.ndarray  # float32 in [-1, 1)
    rate: int
    words: tuple         # (first sample, character offset in the text) of each word event

    def starts_of(self, text):
        """The first sample of each whitespace-separated word of text, or
        None for a word with no event of its own. espeak-ng does not always
        speak the text's words one by one: it reads some pairs as one word
        ("in the") and some tokens as several ("25"), so an event belongs to
        the word whose characters hold its position, and a word's start is
        its first event."""
        starts = []
        for token in re.finditer(r"\S+", text):
            inside = [sample for sample, offset in self.words if token.start() <= offset < token.end()]
            starts.append(inside[0] if inside else None)
        return starts


class _Collector:
    """The synthesis callback: the audio's 16-bit samples and, for each
    word event, its millisecond position in them and its 1-based character
    position in the text."""

    def __init__(self):
        self.pcm, self.words = bytearray(), []

    def __call__(self, wav, count, events):
        if wav and count > 0:
            self.pcm += ctypes.string_at(wav, 2 * count)
        i = 0
        while events[i].type != EVENT_LIST_TERMINATED:
            if events[i].type == EVENT_WORD:
                self.words.append((events[i].audio_position, events[i].text_position))
            i += 1
        return 0


def _checked(result, doing):
    if result != EE_OK:
        raise ValueError(f"espeak-ng failed {doing} (error {result})")


def _select_voice(lib, voice):
    """As the command selects -v VOICE: by voice name, else by language
    ("en-gb" names a language; its voice is called otherwise)."""
    if lib.espeak_SetVoiceByName(voice.encode()) == EE_OK:
        return
    wanted = _VoiceProperties(languages=voice.encode())
    _checked(lib.espeak_SetVoiceByProperties(ctypes.byref(wanted)), f"to select voice {voice!r}")


def _speak_in_this_process(voice, text, words_per_minute, pitch):
    """(rate, 16-bit PCM bytes, word events); once per process."""
    lib = ctypes.CDLL(LIBRARY)
    rate = lib.espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, None, 0)
    if rate <= 0:
        raise OSError(f"{LIBRARY} did not initialise (answered {rate}); is espeak-ng-data installed?")
    collector = _Collector()
    callback = _CALLBACK(collector)
    lib.espeak_SetSynthCallback(callback)
    # Voice first, then rate and pitch, in the command's order: a variant
    # may carry its own speed, which the rate then overrides.
    _select_voice(lib, voice)
    _checked(lib.espeak_SetParameter(PARAMETER_RATE, int(words_per_minute), 0), "to set the rate")
    _checked(lib.espeak_SetParameter(PARAMETER_PITCH, int(pitch), 0), "to set the pitch")
    data = text.encode()
    _checked(lib.espeak_Synth(data, len(data) + 1, 0, POS_CHARACTER, 0, CHARS_UTF8 | ENDPAUSE, None, None),
             f"to speak {text!r}")
    return rate, bytes(collector.pcm), collector.words


def speak(voice, text, words_per_minute, pitch):
    """Speaks text with espeak-ng voice ("en-us", "en-us+m1") in a child
    process; answers a TimedSpeech. A voice espeak-ng lacks raises ValueError."""
    done = subprocess.run([sys.executable, __file__, voice, str(int(words_per_minute)), str(int(pitch))],
                          input=text.encode(), capture_output=True, timeout=60)
    if done.returncode != 0:
        raise ValueError(f"espeak-ng voice {voice!r} could not speak {text!r}: "
                         f"{done.stderr.decode(errors='replace').strip()}")
    header, pcm = done.stdout.split(b"\n", 1)
    timing = json.loads(header)
    samples = np.frombuffer(pcm, np.int16).astype(np.float32) / 32768.0
    words = tuple((milliseconds * timing["rate"] // 1000, position - 1) for milliseconds, position in timing["words"])
    return TimedSpeech(samples, timing["rate"], words)


def main():
    """Child side of speak: VOICE WORDS_PER_MINUTE PITCH, text on stdin; a
    JSON line (rate, word events), then the 16-bit samples, on stdout."""
    voice, words_per_minute, pitch = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    try:
        rate, pcm, words = _speak_in_this_process(voice, sys.stdin.buffer.read().decode(), words_per_minute,
                                                    pitch)
    except (ValueError, OSError) as error:
        sys.exit(str(error))
    sys.stdout.buffer.write(json.dumps({"rate": rate, "words": words}).encode() + b"\n" + pcm)


if __name__ == "__main__":
    main()
