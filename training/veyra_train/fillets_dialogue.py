"""Acted Czech and Dutch dialogue from the game Fish Fillets NG: its dialogue
scripts, which voice file speaks which line, and the voices' audio.

Debian's fillets-ng-data holds the scripts, fillets-ng-data-cs and -nl the
voices, all under GAME_DIR. A level's lines in language LANG are calls in
script/LEVEL/dialogs_LANG.lua (and the poster and briefing scripts beside it,
demo_dialogs_LANG.lua and brief_dialogs_LANG.lua):

    dialogId("let-m-oko", "font_small", "The English subtitle.")
    dialogStr("The line in LANG.")

and the line's voice is sound/LEVEL/LANG/let-m-oko.ogg. The remarks the fish
make in any level are in script/share/PREFIX_dialogs_LANG.lua, voiced in
sound/share/FOLDER/LANG/ (SHARED_FOLDERS). The font names who speaks:
"font_small" the small fish, "font_big" the big one, "font_parrot" the
parrot; the plain colours (font_white, ...) are whoever the level casts.
The data package's own sound/LEVEL/en/ folders hold sound effects and a few
lines in German and transliterated Russian, no English dialogue: LANGUAGES
are the two voiced ones.
"""
import os
import re
import struct
from dataclasses import dataclass

from . import audio

PACKAGES = ("fillets-ng-data", "fillets-ng-data-cs", "fillets-ng-data-nl")
GAME_DIR = "usr/share/games/fillets-ng"
LANGUAGES = ("cs", "nl")
SHARED_FOLDERS = {"bore_": "borejokes", "black_": "blackjokes", "border_": "border", "shout_": "border"}
_COLOUR_FONTS = {"white", "yellow", "darkgrey", "lightgrey", "pink", "brown", "cyan", "red",
                 "green", "magenta", "both"}


class FilletsDataError(Exception):
    """The game's scripts or voices are not what this reader understands."""


# --- the scripts' Lua ------------------------------------------------------

@dataclass(frozen=True)
class DialogueLine:
    name: str            # the voice file's name, without ".ogg"
    font: str            # "" for a sound without words
    text: str            # the line in the script's language ("" when not translated)
    line_number: int     # of the dialogId call in its script


_TOKEN = re.compile(r"""
    (?P<newline>\n) | (?P<space>[ \t\r\f]+) | (?P<comment>--[^\n]*) |
    (?P<name>[A-Za-z_]\w*) | (?P<string>"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*') |
    (?P<punct>[(),;])""", re.VERBOSE)
_ESCAPES = {"a": "\a", "b": "\b", "f": "\f", "n": "\n", "r": "\r", "t": "\t", "v": "\v"}
_CALLS = {"dialogId": 3, "dialogStr": 1}


def _unquote(literal, where):
    """A string literal's text. Lua 5.1, which the game runs, reads an
    unknown escape ("\\/") as the character itself; decimal escapes (bytes)
    are not used by the scripts and refused."""
    def escape(match):
        char = match.group(1)
        if char.isdigit():
            raise FilletsDataError(f"{where}: decimal escape \\{char} in a string is not understood")
        return _ESCAPES.get(char, char)
    return re.sub(r"\\(.)", escape, literal[1:-1])


def _tokens(source, path):
    """(kind, value, line number) of every token but spaces and comments."""
    line, at = 1, 0
    while at < len(source):
        match = _TOKEN.match(source, at)
        if not match:
            raise FilletsDataError(f"{path}:{line}: unexpected {source[at:at + 20]!r}")
        kind, value = match.lastgroup, match.group()
        if kind == "newline":
            line += 1
        elif kind == "comment" and re.match(r"--\[=*\[", value):
            raise FilletsDataError(f"{path}:{line}: block comments are not understood")
        elif kind == "string":
            yield kind, _unquote(value, f"{path}:{line}"), line
        elif kind not in ("space", "comment"):
            yield kind, value, line
        at = match.end()


def _calls(source, path):
    """(function, [string arguments], line number) of each call statement,
    read in order, so that the first fault in the file is the one reported."""
    tokens = _tokens(source, path)
    for kind, function, line in tokens:
        if kind == "punct" and function == ";":
            continue
        if kind != "name" or function not in _CALLS:
            raise FilletsDataError(f"{path}:{line}: {function!r} is not a dialogue call")
        arguments = _arguments(tokens, path, function, line)
        if len(arguments) != _CALLS[function]:
            raise FilletsDataError(f"{path}:{line}: {function} takes {_CALLS[function]} strings, "
                                   f"not {len(arguments)}")
        yield function, arguments, line


def _arguments(tokens, path, function, line):
    """The string arguments of a call, its closing parenthesis taken."""
    def take(accepted):
        token = next(tokens, None)
        if token is None:
            raise FilletsDataError(f"{path}:{line}: {function}(...) is not closed")
        kind, value, where = token
        found = "string" if kind == "string" else value if kind == "punct" else None
        if found not in accepted:
            raise FilletsDataError(f"{path}:{where}: in {function}(...), expected "
                                   f"{' or '.join(accepted)}, found {value!r}")
        return found, value

    take(("(",))
    arguments = []
    found, value = take(("string", ")"))
    while found == "string":
        arguments.append(value)
        found, _ = take((",", ")"))
        if found == ",":
            found, value = take(("string",))
    return arguments


def parse_dialogues(source, path):
    """The DialogueLines of a dialogue script, in order. Refuses anything but
    dialogId and dialogStr calls with string arguments, a dialogStr that no
    dialogId of its own comes before, and a line given twice."""
    lines, names, awaiting_text = [], set(), False
    for function, arguments, line in _calls(source, path):
        if function == "dialogId":
            name, font, _english = arguments
            if name in names:
                raise FilletsDataError(f"{path}:{line}: {name!r} is given twice")
            names.add(name)
            lines.append(DialogueLine(name, font, "", line))
            awaiting_text = True
        elif not awaiting_text:
            raise FilletsDataError(f"{path}:{line}: dialogStr without a dialogId of its own before it")
        else:
            last = lines[-1]
            lines[-1] = DialogueLine(last.name, last.font, arguments[0], last.line_number)
            awaiting_text = False
    return lines


def read_dialogues(path):
    try:
        with open(path, encoding="utf-8") as f:
            return parse_dialogues(f.read(), path)
    except UnicodeDecodeError as error:
        raise FilletsDataError(f"{path}: not UTF-8 ({error})") from None


# --- which voice speaks which line -----------------------------------------

@dataclass(frozen=True)
class VoiceLine:
    language: str
    level: str           # the voice folder under sound/: "airplane", "share/borejokes"
    name: str
    speaker: str         # "small", "big", "parrot", ... or "cast"
    text: str
    audio: str           # the voice file's path (it may be missing)


def speaker_of(font):
    """Who speaks in a font: the character it is named for, or "cast" for
    the plain colours, which the levels give to whoever they need."""
    name = font[len("font_"):] if font.startswith("font_") else font
    return "cast" if name in _COLOUR_FONTS or not name else name


def dialogue_scripts(game_dir, language):
    """(script path, voice folder under sound/) of every script in the
    language, levels in name order."""
    script_dir = os.path.join(game_dir, "script")
    suffix = f"dialogs_{language}.lua"
    scripts = []
    for level in sorted(os.listdir(script_dir)):
        folder = os.path.join(script_dir, level)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if not name.endswith(suffix):
                continue
            prefix = name[:-len(suffix)]
            if level != "share":
                scripts.append((os.path.join(folder, name), level))
            elif prefix in SHARED_FOLDERS:
                scripts.append((os.path.join(folder, name), f"share/{SHARED_FOLDERS[prefix]}"))
    return scripts


def voice_lines(game_dir, language):
    """Every translated line with words, with its voice file, in script
    order. Refuses two scripts that give one voice file two lines."""
    lines, seen = [], {}
    for script, level in dialogue_scripts(game_dir, language):
        for line in read_dialogues(script):
            if not line.text.strip() or not line.font:
                continue
            audio = os.path.join(game_dir, "sound", level, language, line.name + ".ogg")
            if audio in seen:
                raise FilletsDataError(f"{script}:{line.line_number}: {line.name!r} is voiced by "
                                       f"{audio}, which {seen[audio]} gives a line too")
            seen[audio] = script
            lines.append(VoiceLine(language, level, line.name, speaker_of(line.font),
                                   line.text.strip(), audio))
    return lines


# --- the voices' audio -----------------------------------------------------

def vorbis_rate(path):
    """The sample rate in an Ogg Vorbis file's identification header."""
    with open(path, "rb") as f:
        head = f.read(128)
    at = head.find(b"\x01vorbis")
    if not head.startswith(b"OggS") or at < 0 or len(head) < at + 16:
        raise FilletsDataError(f"{path}: not an Ogg Vorbis file")
    return struct.unpack_from("<I", head, at + 12)[0]


def decode(path):
    """(mono float32 samples, rate) of a voice file, the channels averaged."""
    return audio.decode_with_sox(path, vorbis_rate(path))
