#!/usr/bin/env python3
"""Makes the pseudo-language en_XA from the template: every text accented and about 40 % longer,
inside brackets, with its format directives and the product's name kept. A screen in en_XA shows
at a glance which texts miss the catalogs (plain letters) and which are cut off (no closing
bracket).

    po/pseudo.py po/corvane.pot > en_XA.po
"""
import re
import sys

PLAIN = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
ACCENTED = "àƀçđéƒĝĥîĵķĺɱñöþǫŕšţûṽŵẋýžÀƁÇĐÉƑĜĤÎĴĶĹṀÑÖÞǪŔŠŢÛṼŴẊÝŽ"
TABLE = str.maketrans(PLAIN, ACCENTED)
KEPT = re.compile(r"(%(?:\d+\$)?[sd]|%%|Corvane)")

HEADER = (
    "Project-Id-Version: corvane\\n"
    "PO-Revision-Date: 2026-12-17 00:00+0000\\n"
    "Last-Translator: made by po/pseudo.py\\n"
    "Language-Team: none\\n"
    "Language: en_XA\\n"
    "MIME-Version: 1.0\\n"
    "Content-Type: text/plain; charset=UTF-8\\n"
    "Content-Transfer-Encoding: 8bit\\n"
    "Plural-Forms: nplurals=2; plural=(n != 1);\\n"
)


def unquote(text):
    return re.sub(r'\\(.)', lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), text)


def quote(text):
    return text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\t", "\\t")


def pseudo(text):
    parts = KEPT.split(text)
    body = "".join(part if KEPT.fullmatch(part) else part.translate(TABLE) for part in parts)
    pad = max(1, round(len(text) * 0.4) - 2)
    return "⟦" + body + " " + "·" * pad + "⟧"


def entries(lines):
    """Yields (comments, {keyword: text}) per entry of a .po file."""
    comments, fields, key = [], {}, None
    for line in lines + [""]:
        line = line.rstrip("\n")
        if not line.strip():
            if fields:
                yield comments, fields
            comments, fields, key = [], {}, None
        elif line.startswith("#"):
            comments.append(line)
        elif line.startswith('"'):
            fields[key] += unquote(line[1:-1])
        else:
            key, _, rest = line.partition(" ")
            fields[key] = unquote(rest.strip()[1:-1])


def main(path):
    with open(path, encoding="utf-8") as template:
        lines = template.readlines()
    out = ['msgid ""', 'msgstr ""', f'"{HEADER}"', ""]
    for comments, fields in entries(lines):
        if fields.get("msgid") == "":
            continue
        out += [c for c in comments if c.startswith("#,")]
        out.append(f'msgid "{quote(fields["msgid"])}"')
        if "msgid_plural" in fields:
            out.append(f'msgid_plural "{quote(fields["msgid_plural"])}"')
            out.append(f'msgstr[0] "{quote(pseudo(fields["msgid"]))}"')
            out.append(f'msgstr[1] "{quote(pseudo(fields["msgid_plural"]))}"')
        else:
            out.append(f'msgstr "{quote(pseudo(fields["msgid"]))}"')
        out.append("")
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
