"""Russian text for the character CTC head and for lining words up with phone
labels: a fixed Latin transliteration, the words of a sentence, and a rough
guess at the sounds each word's letters make."""

# A simple GOST-like scheme into the CTC alphabet (a-z, apostrophe): the soft
# and hard signs become apostrophes, e and yo drop their diacritic.
_LATIN = {
    "а": "a", "б": "b", "в": "v", "г": "g", "д": "d", "е": "e", "ё": "yo", "ж": "zh",
    "з": "z", "и": "i", "й": "j", "к": "k", "л": "l", "м": "m", "н": "n", "о": "o",
    "п": "p", "р": "r", "с": "s", "т": "t", "у": "u", "ф": "f", "х": "kh", "ц": "c",
    "ч": "ch", "ш": "sh", "щ": "shch", "ъ": "'", "ы": "y", "ь": "'", "э": "e",
    "ю": "yu", "я": "ya",
}


def transliterate(text):
    """Latin letters for Cyrillic ones, keeping case; anything else unchanged."""
    out = []
    for char in text:
        latin = _LATIN.get(char.lower())
        if latin is None:
            out.append(char)
        else:
            out.append(latin if char.islower() else latin.capitalize())
    return "".join(out)


def words(text):
    """The text's words as written (with their punctuation); a dash standing
    alone is not a word."""
    return [token for token in text.split() if any(c.isalpha() for c in token)]


def prefix(text, word_count):
    """The first word_count words, without the punctuation after the last."""
    return " ".join(words(text)[:word_count]).rstrip(",;:-")


# Sound classes, coarse enough that spelling predicts them: the consonants of
# a voicing pair fall together (final devoicing and assimilation swap them),
# softness is ignored (the letters after a consonant decide it) and every
# vowel is "V" (unstressed vowels reduce).
_CONSONANT_CLASSES = {
    "б": "p", "п": "p", "в": "f", "ф": "f", "г": "k", "к": "k", "д": "t", "т": "t",
    "з": "s", "с": "s", "ж": "sh", "ш": "sh", "щ": "sch", "ч": "ch", "ц": "c",
    "х": "h", "й": "j", "л": "l", "м": "m", "н": "n", "р": "r",
}
_PLAIN_VOWELS = set("аоуыэи")
_IOTATED_VOWELS = set("еёюя")  # "j" + vowel at a word's start and after a vowel or sign
_SIGNS = set("ьъ")


def sound_classes(word):
    """The classes of the sounds a word's letters most likely make, in order."""
    classes, previous = [], None
    for char in word.lower():
        if char in _IOTATED_VOWELS:
            if previous is None or previous in _PLAIN_VOWELS | _IOTATED_VOWELS | _SIGNS:
                classes.append("j")
            classes.append("V")
        elif char in _PLAIN_VOWELS:
            classes.append("V")
        elif char in _CONSONANT_CLASSES:
            classes.append(_CONSONANT_CLASSES[char])
        if char in _LATIN:
            previous = char
    return classes
