#!/usr/bin/env python3
"""Turns one language's compiled catalog (.mo, or a .po, compiled here with msgfmt -c) into the
script the setup page loads (i18n/TAG.js, which sets window.corvaneCatalog; a script, as the page
may load scripts from its own origin where it may not fetch) or, for a target ending in .json, the
bare JSON: its language tag, its direction, the catalog's texts (a list of forms
for a text with plurals) and the plural form to take for each n up to 199; from 200 on the page
takes the form of 100 + n % 100, which every plural rule in gettext's list gives the same.

    po/page_catalog.py build/locale/de/LC_MESSAGES/corvane.mo out/de.js
"""
import gettext
import json
import os
import subprocess
import sys
import tempfile

RIGHT_TO_LEFT = {"ar", "he", "fa", "ur", "yi", "ps", "ckb", "dv", "ug", "sd"}


def load(path):
    if not path.endswith(".po"):
        with open(path, "rb") as mo:
            return gettext.GNUTranslations(mo)
    with tempfile.TemporaryDirectory() as scratch:
        mo_path = os.path.join(scratch, "catalog.mo")
        subprocess.run(["msgfmt", "-c", "-o", mo_path, path], check=True)
        with open(mo_path, "rb") as mo:
            return gettext.GNUTranslations(mo)


def catalog(translations):
    language = translations.info().get("language", "").split(".")[0].split("@")[0]
    tag = language.replace("_", "-")
    messages = {}
    for key, value in translations._catalog.items():
        if isinstance(key, tuple):
            msgid, form = key
            forms = messages.setdefault(msgid, [])
            forms.extend([""] * (form + 1 - len(forms)))
            forms[form] = value
        elif key:
            messages[key] = value
    return {
        "language": tag,
        "dir": "rtl" if tag.split("-")[0] in RIGHT_TO_LEFT else "ltr",
        "plural": [translations.plural(n) for n in range(200)],
        "messages": dict(sorted(messages.items())),
    }


def main(source, target):
    text = json.dumps(catalog(load(source)), ensure_ascii=False, separators=(",", ":"))
    if not target.endswith(".json"):
        text = f"window.corvaneCatalog = {text};\n"
    if target == "-":
        sys.stdout.write(text)
        return
    os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
    with open(target, "w", encoding="utf-8") as out:
        out.write(text)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
