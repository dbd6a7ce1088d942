#!/usr/bin/python3
"""Every text the launcher shows has a translation in each catalogue it
offers.

The shown texts are what lupdate finds in the launcher's code and the
skin's forms, and the keys of the skin's slides ("slide01", ...). A
catalogue in another language than the source texts must translate every
one of them; the source language's own catalogue only the slide keys,
which are no text a player could read."""
import argparse
import pathlib
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

SLIDE_SUFFIXES = {".png", ".jpg"}


def messages(ts_path):
    """{(context, source, comment): translation or None when unfinished}."""
    found = {}
    for context in ElementTree.parse(ts_path).getroot().iter("context"):
        name = context.findtext("name", "")
        for message in context.iter("message"):
            key = (name, message.findtext("source", ""), message.findtext("comment", ""))
            translation = message.find("translation")
            finished = translation is not None and translation.get("type") not in ("unfinished", "vanished",
                                                                                    "obsolete")
            text = (translation.text or "") if translation is not None else ""
            found[key] = text if finished and (text or not key[1]) else None
    return found


def shown_texts(lupdate, root, sources, forms):
    with tempfile.TemporaryDirectory() as scratch:
        extracted = pathlib.Path(scratch) / "shown.ts"
        ui_files = sorted(str(path) for folder in forms for path in pathlib.Path(folder).glob("*.ui"))
        subprocess.run([lupdate, "-silent", "-locations", "none", "-no-ui-lines", "-I", root, *sources, *ui_files,
                        "-ts", str(extracted)], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return set(messages(extracted))


def slide_keys(folders):
    count = sum(1 for folder in folders for path in pathlib.Path(folder).iterdir()
                if path.suffix.lower() in SLIDE_SUFFIXES)
    return {("Slideshow", "slide%02d" % number, "") for number in range(1, count + 1)}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--lupdate", required=True)
    parser.add_argument("--root", required=True, help="the tree's root, where includes start")
    parser.add_argument("--sources", nargs="+", required=True)
    parser.add_argument("--forms", nargs="+", required=True)
    parser.add_argument("--slides", nargs="*", default=[])
    parser.add_argument("--catalogue", action="append", required=True, metavar="LOCALE=TS")
    parser.add_argument("--source-locale", default="en_US")
    args = parser.parse_args()

    texts = shown_texts(args.lupdate, args.root, args.sources, args.forms)
    keys = slide_keys(args.slides)
    missing = 0
    for entry in args.catalogue:
        locale, path = entry.split("=", 1)
        wanted = keys if locale == args.source_locale else texts | keys
        catalogue = messages(path)
        for context, source, comment in sorted(wanted):
            if catalogue.get((context, source, comment)) is None:
                missing += 1
                note = f" ({comment})" if comment else ""
                print(f"{locale}: no translation of [{context}] {source!r}{note}")
        print(f"{locale}: {len(wanted)} texts looked up in {path}")
    if not texts:
        print("lupdate found no text at all")
        return 1
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
