"""What a recorded line's text says about where its turn ends: whether the
whole line ends a sentence, and whether a cut at a pause inside it surely
falls mid-sentence. Shared by every source of subtitled human speech."""
import re

_ABBREVIATIONS = re.compile(r"\b(Mr|Mrs|Ms|Dr|St|Jr|Sr|Prof|Capt|Col|Gen|Lt|Sgt|etc|vs)\.", re.I)
# Quotes and brackets that close a sentence: straight, and the typographic
# ones that Czech („…“, ‚…‘) and Dutch (“…”, ’…’) texts use.
_CLOSING_MARKS = "\"')]}*\u2019\u201d\u201c\u2018\u00bb\u00ab"
_CLOSERS = _CLOSING_MARKS + " "
_INNER_BOUNDARY = re.compile(r"(\.\.\.|\u2026|[.!?;:]|\s-+|--)[" + re.escape(_CLOSING_MARKS) + r"]*\s+\S")


def _plain(text):
    return _ABBREVIATIONS.sub(lambda m: m.group(1), text).rstrip(_CLOSERS)


def line_end(text):
    """"sentence" (ends with . ! ?), "trails" (ends with ... : it trails off
    or is interrupted), "comma" (the sentence goes on in the next file) or
    "none" (no final punctuation: the text does not say)."""
    plain = _plain(text)
    if plain.endswith("...") or plain.endswith("\u2026") or plain.endswith("-"):
        return "trails"
    if plain[-1:] in ".!?":
        return "sentence"
    if plain.endswith(","):
        return "comma"
    return "none"


def inner_boundaries(text):
    """How many places inside the text could end a sentence or break it off
    (. ! ? ; : ... or a dash followed by more text, a closing quote between
    them or not). Counted generously: a pause at any of them might be a
    turn's end, so cuts of such lines are never labelled."""
    plain = _plain(text)
    return len(_INNER_BOUNDARY.findall(plain))


def labels_of(text):
    """What the text supports, as a dict: "whole" (1 complete, 0 incomplete,
    None for ambiguous or unknown) and "cuts" (the label of a cut at an inner
    pause: 0 when the line is one sentence that goes on, None otherwise)."""
    end = line_end(text)
    whole = {"sentence": 1, "comma": 0}.get(end)
    cuts = 0 if inner_boundaries(text) == 0 else None
    return {"end": end, "whole": whole, "cuts": cuts}
