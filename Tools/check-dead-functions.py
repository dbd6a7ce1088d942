#!/usr/bin/env python3
"""Fails on a product function that no program reaches.

It needs a tree whose product libraries are compiled with one section per
function (-ffunction-sections), and whose functions are not inlined into
their callers within a file (the test tree: TARNWELL_FUNCTION_SECTIONS). It
links each named program of a build tree once more, to a file of its own,
with --gc-sections --print-gc-sections: the linker then names every function section nothing reachable from the
program's entry uses. A function of a product library that every program
drops is dead.

A link loads a member (object file) of a static library only when it needs
one of its symbols, and the linker names dropped sections only in the
members it loaded. So each link also traces the members it loads (--trace
twice), and every function of a member no program loads is dead too. The
product libraries are the archives given with --library; one that no
program links is wholly dead.

Functions the libraries must keep although nothing calls them (an interface
the peers expect, say) are listed in the allow-list, one a line, each with
its reason in a comment:

    Agent::Foo::Bar()  # why it stays

A line that names no dead function fails too, so the list holds only what
it must.

Inline and template functions (weak symbols) are not counted: a header may
offer them to callers it does not know.

usage: check-dead-functions.py BUILD_DIR --allow FILE --library ARCHIVE... PROGRAM...
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

REMOVED = re.compile(r"removing unused section '\.text\.([^']+)' in file '([^'()]+)\(([^'()]+)\)'")
# What the link prints for each archive member it loads.
LOADED = re.compile(r"^\(([^()]+)\)(.+)$", re.M)


def link_command(build, program):
    """The last command ninja runs for the program: its link."""
    run = subprocess.run(["ninja", "-C", build, "-t", "commands", program], capture_output=True, text=True,
                         check=True)
    lines = [line for line in run.stdout.splitlines() if line.strip()]
    if not lines:
        sys.exit(f"no link command for {program}")
    return lines[-1]


def relink(build, program, scratch):
    """The program's link once more: (symbol -> (archive, member)) for each
    function section it drops, the (archive, member) pairs it loads, and the
    functions the linked program keeps."""
    # ninja wraps a link as ": && LINK && :".
    link = next(part for part in link_command(build, program).split("&&") if " -o " in part)
    words = shlex.split(link)
    output = os.path.join(scratch, os.path.basename(program))
    for at, word in enumerate(words):
        if word == "-o":
            words[at + 1] = output
    words += ["-Wl,--gc-sections", "-Wl,--print-gc-sections", "-Wl,--trace", "-Wl,--trace"]
    run = subprocess.run(words, cwd=build, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"the link of {program} failed:\n{run.stderr}")
    found = {symbol: (inside(build, archive), member) for symbol, archive, member in REMOVED.findall(run.stderr)}
    loaded = {(inside(build, archive), member) for archive, member in LOADED.findall(run.stdout + run.stderr)}
    return found, loaded, defined(output, "Tt")


def inside(build, path):
    """A path as the links name it (relative to the build folder), whole."""
    return os.path.normpath(os.path.join(build, path))


def defined(binary, kinds):
    run = subprocess.run(["nm", "--defined-only", binary], capture_output=True, text=True)
    names = set()
    for line in run.stdout.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in kinds:
            names.add(parts[2])
    return names


def members(archives):
    """(archive, member) -> the strong functions (nm type T) the member
    defines, for every member of the archives. Two members of one name (from
    two folders) share an entry: one of them loaded counts for both."""
    found = {}
    for archive in sorted(archives):
        run = subprocess.run(["nm", "-A", "--defined-only", archive], capture_output=True, text=True, check=True)
        for line in run.stdout.splitlines():
            # "archive:member:address type symbol"
            member, _, symbol = line[len(archive) + 1:].partition(":")
            parts = symbol.split()
            functions = found.setdefault((archive, member), set())
            if len(parts) == 3 and parts[1] == "T":
                functions.add(parts[2])
    return found


def demangle(symbols):
    run = subprocess.run(["c++filt"], input="\n".join(symbols), capture_output=True, text=True, check=True)
    return dict(zip(symbols, run.stdout.splitlines()))


def allowed(path):
    names = set()
    with open(path, encoding="utf-8") as allow:
        for line in allow:
            name = line.split("#", 1)[0].strip()
            if name:
                names.add(name)
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--allow", required=True)
    parser.add_argument("--library", action="append", required=True,
                        help="a product library (static archive), absolute or relative to BUILD_DIR")
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    libraries = members({inside(build, archive) for archive in args.library})
    gone, kept, loaded, where = set(), set(), set(), {}
    with tempfile.TemporaryDirectory() as scratch:
        for program in args.programs:
            found, present, functions = relink(build, program, scratch)
            gone |= set(found)
            kept |= functions
            loaded |= present
            where.update(found)
    # A member no link loads gives the linker nothing to drop: all of it is.
    unloaded = set()
    for member in set(libraries) - loaded:
        unloaded |= libraries[member]
        where.update(dict.fromkeys(libraries[member], member))
    strong = set().union(*libraries.values())
    dead = sorted(((gone | unloaded) - kept) & strong)
    # A constructor or destructor has several symbols under one name (the
    # complete object's, a base's, the deleting one): the function is dead
    # only when a program keeps none of them.
    reached = set(demangle(sorted(kept)).values())
    names = {symbol: name for symbol, name in demangle(dead).items() if name not in reached}
    allow = allowed(args.allow)
    faults = sorted((names[symbol], symbol in unloaded, where[symbol][1].removesuffix(".o")) for symbol in names
                    if names[symbol] not in allow)
    for fault, whole, origin in faults:
        origin += ", which no program loads" if whole else ""
        print(f"{fault}: no program reaches it ({origin}): delete it, or list it with its reason in {args.allow}")
    # A line for a function that is gone or reached again would let a later
    # dead function of that name pass unseen.
    stale = sorted(allow - set(names.values()))
    for name in stale:
        print(f"{name}: listed in {args.allow} but no dead function of the programs: remove the line")
    if faults:
        print(f"{len(faults)} product function(s) no program reaches")
    if faults or stale:
        return 1
    print(f"every product function is reached by a program or allowed ({len(allow)} allowed)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
