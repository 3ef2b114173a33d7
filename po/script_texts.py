#!/usr/bin/env python3
"""Writes the setup script's fixed texts (resources/node-setup.sh and the parts it sources from
resources/node-setup/) as a gettext template on standard output: the labels of its check rows and
the messages of its records that hold no variable, written as `check_row STEP STATUS "Label"
"Message"` and `say STEP STATUS "Message" ...`, and the patterns of the rows with values, written
as `check_row_filled STEP STATUS "Label" "Pattern with %s" VALUE...`. The page shows them
translated, a pattern filled with the record's values; another message with a variable in it
stays as the script wrote it.

    po/script_texts.py resources/node-setup.sh resources/node-setup/*.sh resources/node-setup/commands/*.sh > script.pot
"""
import re
import sys

CHECK_ROW = re.compile(r'\bcheck_row\s+\S+\s+\S+\s+"([^"$`\\]+)"')
SAY = re.compile(r'\bsay\s+\S+\s+\S+\s+"([^"$`\\]+)"')
CHECK_ROW_MESSAGE = re.compile(r'\bcheck_row\s+\S+\s+\S+\s+"[^"]+"\s+"([^"$`\\]+)"')
FILLED_LABEL = re.compile(r'\bcheck_row_filled\s+\S+\s+\S+\s+"([^"$`\\]+)"')
FILLED_PATTERN = re.compile(r'\bcheck_row_filled\s+\S+\s+\S+\s+"[^"]+"\s+"([^"$`\\]+)"')


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main(paths):
    found = {}
    for path in paths:
        with open(path, encoding="utf-8") as script:
            for number, line in enumerate(script, 1):
                for pattern in (CHECK_ROW, CHECK_ROW_MESSAGE, SAY, FILLED_LABEL):
                    for match in pattern.finditer(line):
                        found.setdefault(match.group(1), (f"{path}:{number}", False))
                for match in FILLED_PATTERN.finditer(line):
                    found.setdefault(match.group(1), (f"{path}:{number}", True))
    out = ['msgid ""', 'msgstr ""', '"Content-Type: text/plain; charset=UTF-8\\n"', ""]
    for text, (place, filled) in found.items():
        # A pattern's translation must keep its %s, which msgfmt -c checks in a c-format text.
        flags = ["#, c-format"] if filled else ["#, no-c-format"] if "%" in text else []
        out += [f"#: {place}", *flags, f"msgid {quoted(text)}", 'msgstr ""', ""]
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1:])
