#!/usr/bin/env python3
"""Writes the texts of the setup page's markup (ui/index.html) as a gettext template on standard
output: every text of the body and every aria-label, as the page looks them up when it starts.
The product's name and the logo's letters stay as they are and are left out.

    po/html_texts.py ui/index.html > page.pot
"""
import html.parser
import re
import sys

KEPT = {"Corvane", "cv"}
SKIPPED_ELEMENTS = {"script", "style", "head", "title"}
ATTRIBUTES = ("aria-label",)


def normal(text):
    return re.sub(r"\s+", " ", text).strip()


class Texts(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.skipping = []
        self.found = {}  # text -> first line

    def add(self, text):
        text = normal(text)
        if text and re.search(r"[A-Za-z]", text) and text not in KEPT:
            self.found.setdefault(text, self.getpos()[0])

    def handle_starttag(self, tag, attrs):
        if tag in SKIPPED_ELEMENTS:
            self.skipping.append(tag)
        for name, value in attrs:
            if name in ATTRIBUTES and value:
                self.add(value)

    def handle_endtag(self, tag):
        if self.skipping and self.skipping[-1] == tag:
            self.skipping.pop()

    def handle_data(self, data):
        if not self.skipping:
            self.add(data)


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main(path):
    parser = Texts()
    with open(path, encoding="utf-8") as markup:
        parser.feed(markup.read())
    out = ['msgid ""', 'msgstr ""', '"Content-Type: text/plain; charset=UTF-8\\n"', ""]
    for text, line in parser.found.items():
        flags = "#, no-c-format\n" if "%" in text else ""
        out += [f"#: {path}:{line}", flags + f"msgid {quoted(text)}".strip("\n"), 'msgstr ""', ""]
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
