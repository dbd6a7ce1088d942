"""The cache the tree's checks keep in a build folder: a checked file is
checked again only when its command key or a file its check read changed."""

import json
import os


def load(path):
    """The cache at path, or an empty one when it is missing or unreadable."""
    try:
        with open(path, encoding="utf-8") as file:
            return json.load(file)
    except (OSError, ValueError):
        return {}


def save(path, cache):
    """Written whole under another name first, so a killed check leaves the old cache."""
    with open(path + ".new", "w", encoding="utf-8") as file:
        json.dump(cache, file)
    os.replace(path + ".new", path)


def stamps(paths):
    """{path: [mtime, size]}, or None when a file is gone."""
    found = {}
    for path in paths:
        try:
            status = os.stat(path)
        except OSError:
            return None
        found[path] = [status.st_mtime_ns, status.st_size]
    return found


def unchanged(entry, key):
    return entry is not None and entry.get("key") == key and stamps(entry["files"]) == entry["files"]
