"""Transcripts as phone targets for the CTC head, from libespeak-ng's own
pronunciation of the text, in IPA.

Phones say the same thing in every language the training speaks (English,
Czech, Dutch, Russian, Spanish, French, Italian), where letters do not: an
English "i", a Czech "i" and a transliterated Russian "i" are different
sounds, and English spelling is far from its sounds. Each IPA code point is
one target (a diphthong or an affricate is two); stress marks, espeak's
language-switch tags and anything outside the fixed inventory are dropped,
and a space stands between words.
"""
import ctypes
import re

from .espeak_timing import AUDIO_OUTPUT_SYNCHRONOUS, CHARS_UTF8, EE_OK, LIBRARY

# Fixed, so that a CTC head keeps its shape from run to run: every symbol
# espeak-ng writes for the training languages' texts, and French's.
PHONES = (" abcdefhijklmnoprstuvwxyzæçðøŋœɐɑɒɔɕɖəɚɛɜɟɡɣɥɪɫɭɲɵɹɾʁʂʃʊʋʌʎʏʐʑʒʔʝʲːβθχᵻ"
          "\u0303\u030a\u031d\u0329")  # combining: nasal, voiceless, raised, syllabic
_INDEX = {c: i for i, c in enumerate(PHONES)}

VOICES = {"en": "en-us", "cs": "cs", "nl": "nl", "ru": "ru", "es": "es", "fr": "fr", "it": "it", "de": "de"}

_PHONEMES_IPA = 0x02
_SWITCH_TAG = re.compile(r"\([a-z-]+\)")
# Everything but letters and apostrophes splits words. Punctuation would
# also be read: a trailing ".." stays pending in the library and comes out
# as "dot" at the start of the next text.
_NOT_WORD = re.compile(r"[^\w']+")


class Phonemiser:
    """libespeak-ng's text-to-phoneme conversion, one voice at a time."""

    def __init__(self, library=LIBRARY):
        self._lib = ctypes.CDLL(library)
        self._lib.espeak_Initialize.restype = ctypes.c_int
        self._lib.espeak_SetVoiceByName.argtypes = [ctypes.c_char_p]
        self._lib.espeak_TextToPhonemes.restype = ctypes.c_char_p
        self._lib.espeak_TextToPhonemes.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_int, ctypes.c_int]
        if self._lib.espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, None, 0) < 0:
            raise RuntimeError(f"{library}: espeak_Initialize failed")
        self._voice = None

    def ipa(self, text, language):
        """The text's pronunciation in IPA, words separated by spaces."""
        voice = VOICES.get(language)
        if voice is None:
            raise ValueError(f"no espeak-ng voice for language {language!r}")
        if voice != self._voice:
            if self._lib.espeak_SetVoiceByName(voice.encode()) != EE_OK:
                raise RuntimeError(f"espeak-ng has no voice {voice!r}")
            self._voice = voice
        words = _NOT_WORD.sub(" ", text).strip()
        buffer = ctypes.create_string_buffer(words.encode())
        cursor = ctypes.c_void_p(ctypes.addressof(buffer))
        clauses = []
        while cursor.value:
            clauses.append(self._lib.espeak_TextToPhonemes(ctypes.byref(cursor), CHARS_UTF8, _PHONEMES_IPA))
        return " ".join(_SWITCH_TAG.sub("", c.decode()) for c in clauses if c).strip()

    def encode(self, text, language):
        """Phone indices of a transcript, or None when there is none (or
        nothing of it is in the inventory)."""
        if not text:
            return None
        spoken = re.sub(r" +", " ", "".join(c for c in self.ipa(text, language) if c in _INDEX)).strip()
        return [_INDEX[c] for c in spoken] or None

