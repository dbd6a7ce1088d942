#!/usr/bin/env python3
"""Fails when a source includes a header of a layer above its own, or of the
Linux platform folder from outside the platform layer. The layers are the
data in include-layers.txt beside this script.

With --links, also fails where the build's link lists (layer-links.txt,
written by every configure) and the layers disagree: a library must link
exactly the areas its layer may include, and a program nothing beyond them.
A library of several areas (the installer's folders) takes the reach of the
one that may include all the others; without such an area it fails.

usage: check-includes.py [repository root] [--links layer-links.txt]
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
SKIPPED_TOP = {".git", "var"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_layers(path):
    """{area: (folders, directly allowed areas)} in file order."""
    layers = {}
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [field.split() for field in line.split("|")]
            if len(fields) != 3 or len(fields[0]) != 1 or not fields[1]:
                sys.exit(f"{path}:{number}: want 'area | folders | may include'")
            area = fields[0][0]
            unknown = [name for name in fields[2] if name not in layers]
            if unknown:
                sys.exit(f"{path}:{number}: {area} may include {unknown}, which no earlier line defines")
            layers[area] = (fields[1], fields[2])
    return layers


def reachable(layers):
    """{area: every area it may include, itself included}."""
    closure = {}
    for area, (_, allowed) in layers.items():  # lower areas come first
        below = {area}
        for name in allowed:
            below |= closure[name]
        closure[area] = below
    return closure


def area_of(relative, folders):
    """The area of the longest folder that holds the path, or None."""
    best, length = None, -1
    for folder, area in folders:
        if (relative == folder or relative.startswith(folder + "/")) and len(folder) > length:
            best, length = area, len(folder)
    return best


def resolve(root, source, name):
    """The included file's path from the root, as the build's facades find it."""
    candidates = [os.path.dirname(source), "", "Include"]
    if source.startswith("Tests/"):
        candidates.append("Tests")
    for base in candidates:
        path = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, path)):
            return path
    return None


def sources(root):
    for folder, subfolders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        if relative == ".":
            subfolders[:] = [d for d in subfolders if d not in SKIPPED_TOP and not d.startswith("build")]
        for file in files:
            if file.endswith(SOURCE_SUFFIXES):
                yield os.path.normpath(os.path.join(relative, file))


def read_links(path):
    """[(kind, target, folders, linked libraries)] from the build's link table."""
    entries = []
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            fields = [field.split() for field in line.split("|")]
            if len(fields) != 3 or len(fields[0]) != 2 or fields[0][0] not in ("library", "program"):
                sys.exit(f"{path}:{number}: want 'library|program name | folders | libraries'")
            entries.append((fields[0][0], fields[0][1], fields[1], fields[2]))
    return entries


def link_faults(layers, closure, folders, entries):
    """Where a target's links and its layer's reach differ. Linking a library
    gives the areas of its folders that some layer may name; an area none
    names (the Linux platform) comes along only through its interface."""
    named = {name for _, allowed in layers.values() for name in allowed}
    own = {}
    for _, target, held, _ in entries:
        areas = {area_of(folder, folders) for folder in held}
        if None in areas:
            sys.exit(f"{target}: a folder of {held} is in no layer of include-layers.txt")
        own[target] = areas
    links = {target: linked for _, target, _, linked in entries}
    # An area no library holds yet (a program's, a folder still to come) has nothing to link.
    with_library = set().union(*(own[target] for kind, target, _, _ in entries if kind == "library")) & named

    def linked_areas(target, seen):
        found = set()
        for library in links.get(target, ()):
            if library not in seen:
                seen.add(library)
                found |= own[library] & named
                found |= linked_areas(library, seen)
        return found

    faults = []
    for kind, target, _, _ in entries:
        # A target may hold several areas (the installer's folders, the
        # platform and its Linux side) when one of them stands on all the
        # others; that one's reach is the target's.
        tops = [area for area in own[target] if own[target] <= closure[area]]
        if not tops:
            faults.append(f"{target}: holds {sorted(own[target])}, of which none may include all the others")
            continue
        allowed = closure[tops[0]]
        linked = linked_areas(target, set()) | own[target]
        extra = sorted(linked - allowed)
        missing = sorted((allowed - linked) & with_library) if kind == "library" else []
        where = f"{target} ({' '.join(sorted(own[target]))})"
        if extra:
            faults.append(f"{where}: links {extra}, which its layer may not include")
        if missing:
            faults.append(f"{where}: its layer may include {missing}, which it does not link")
    return faults


def main():
    arguments = sys.argv[1:]
    links_path = None
    if "--links" in arguments:
        at = arguments.index("--links")
        links_path = arguments[at + 1]
        del arguments[at:at + 2]
    root = os.path.abspath(arguments[0] if arguments else os.path.join(os.path.dirname(__file__), ".."))
    layers = read_layers(os.path.join(os.path.dirname(os.path.abspath(__file__)), "include-layers.txt"))
    closure = reachable(layers)
    folders = [(folder, area) for area, (owned, _) in layers.items() for folder in owned]
    faults = link_faults(layers, closure, folders, read_links(links_path)) if links_path else []
    for source in sorted(sources(root)):
        own = area_of(source, folders)
        if own is None:
            faults.append(f"{source}: in no layer of include-layers.txt")
            continue
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(root, source, match.group(1))
                if target is None:
                    continue  # generated or a package's header
                theirs = area_of(target, folders)
                if theirs is not None and theirs not in closure[own]:
                    faults.append(f"{source}:{number}: {own} includes {match.group(1)} of {theirs}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} fault(s) against the layers")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
