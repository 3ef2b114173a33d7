#!/usr/bin/env python3
"""Lists the English texts a user would see that are not marked for translation, and exits 1
when there is one. A text counts as shown to users when it reads like a sentence or a label: it
starts with a capital letter followed by a small one (or a word of one capital letter, "A …")
and holds a space or ends in "…". Marked
means inside tr(), tr_n(), N_() (C++) or t(), tn(), N_() (the page's script). Standard error,
the logs and comments are English on purpose and not looked at.

    tests/script/unmarked_texts.py [FILE...]     (default: src/**/*.{cpp,h} and ui/app.js)
"""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
MARKERS = {".cpp": ("tr", "tr_n", "N_"), ".h": ("tr", "tr_n", "N_"), ".js": ("t", "tn", "N_")}
# Lines that write to standard error or a log, where English stays.
LOG_LINE = re.compile(r"fprintf\s*\(\s*stderr|std::cerr|diagnostics\s*<<|g_printerr|g_warning|console\.")
# Texts that are not the app's words: protocol names and the product's name with its file.
KEPT = {
    "Not Found",  # the HTTP reason phrase of the app's scheme
    "Bearer ",
    "Unknown error",  # the C library's text when it has none for an errno value
    "Language: ",  # the header field of a catalog
}
STRING = re.compile(r'"((?:[^"\\\n]|\\.)*)"|`((?:[^`\\]|\\.)*)`')
JS_STRING = re.compile(r'"((?:[^"\\\n]|\\.)*)"|`((?:[^`\\]|\\.)*)`|\'((?:[^\'\\\n]|\\.)*)\'')
# A capital and a small letter, or a one-letter word first ("A setup task is running…").
LOOKS_SHOWN = re.compile(r"^[A-Z](?:[a-z]| [a-z])")


def strip_comments(text, suffix):
    """Blanks comments, keeping line numbers and string literals."""
    out = []
    i = 0
    while i < len(text):
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = len(text) if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = len(text) if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif suffix == ".js" and text[i] == "/" and re.search(r"[(,=:\[!&|?{};]\s*$", text[max(0, i - 40):i]):
            # A regular expression literal: its quotes start no string.
            j = i + 1
            while j < len(text) and text[j] not in "/\n":
                j += 2 if text[j] == "\\" else 1
            out.append(" " * (j + 1 - i))
            i = j + 1
        elif text[i] in "\"`" or (text[i] == "'" and suffix == ".js"):
            quote = text[i]
            j = i + 1
            while j < len(text) and text[j] != quote:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text[i] == "'" and not (i and text[i - 1].isalnum()):  # a C++ character literal, not 86'400
            j = text.find("'", i + 1 + (text[i + 1 : i + 2] == "\\"))
            j = len(text) - 1 if j < 0 else j
            out.append("'" + " " * (j - i - 1) + "'")  # its quote character is no string's start
            i = j + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def marked(text, start, markers):
    """Whether the literal at `start` is an argument of a marker call (possibly after other
    literals joined to it, as in N_("a " "b") or N_("a " + "b"))."""
    before = text[:start].rstrip()
    while True:
        joined = re.search(r'("(?:[^"\\\n]|\\.)*"|`(?:[^`\\]|\\.)*`|\'(?:[^\'\\\n]|\\.)*\')\s*\+?\s*$', before)
        if not joined:
            break
        before = before[:joined.start()].rstrip()
    call = re.search(r"([A-Za-z_][A-Za-z0-9_]*)\s*\(\s*$", before)
    return bool(call) and call.group(1) in markers


def shown(literal):
    return LOOKS_SHOWN.match(literal) and (" " in literal or literal.endswith("…") or literal.endswith("\\u2026"))


def check(path):
    suffix = path.suffix
    text = strip_comments(path.read_text(encoding="utf-8"), suffix)
    lines = text.split("\n")
    found = []
    for match in (JS_STRING if suffix == ".js" else STRING).finditer(text):
        literal = next((group for group in match.groups() if group is not None), None)
        if literal is None or not shown(literal) or literal in KEPT or "<" in literal:
            continue
        line_number = text.count("\n", 0, match.start()) + 1
        if LOG_LINE.search(lines[line_number - 1]):
            continue
        if not marked(text, match.start(), MARKERS[suffix]):
            found.append(f"{path}:{line_number}: {literal}")
    return found


def main(arguments):
    if arguments:
        files = [Path(a) for a in arguments]
    else:
        files = sorted(p for p in (ROOT / "src").rglob("*") if p.suffix in (".cpp", ".h")) + [ROOT / "ui/app.js"]
    found = [line for path in files for line in check(path)]
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
