#!/usr/bin/env python3
"""Fails on a product function that no program reaches.

It needs a tree whose product libraries are compiled with one section per
function (-ffunction-sections), and whose functions are not inlined into
their callers within a file (the test tree: TARNWELL_FUNCTION_SECTIONS). It
links each named program of a build tree once more, to a file of its own,
with --gc-sections --print-gc-sections: the linker then names every function section nothing reachable from the
program's entry uses. A function of a product library that every program
drops is dead. Functions the libraries must keep although nothing calls them
(an interface the peers expect, say) are listed in the allow-list, one a
line, each with its reason in a comment:

    Agent::Foo::Bar()  # why it stays

A line that names no dead function fails too, so the list holds only what
it must.

Inline and template functions (weak symbols) are not counted: a header may
offer them to callers it does not know.

usage: check-dead-functions.py BUILD_DIR --allow FILE PROGRAM...
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

REMOVED = re.compile(r"removing unused section '\.text\.([^']+)' in file '([^']+)'")


def link_command(build, program):
    """The last command ninja runs for the program: its link."""
    run = subprocess.run(["ninja", "-C", build, "-t", "commands", program], capture_output=True, text=True,
                         check=True)
    lines = [line for line in run.stdout.splitlines() if line.strip()]
    if not lines:
        sys.exit(f"no link command for {program}")
    return lines[-1]


def dropped(build, program, scratch):
    """(symbol, library) for each library function section the program's link
    drops, and the functions the linked program keeps."""
    # ninja wraps a link as ": && LINK && :".
    link = next(part for part in link_command(build, program).split("&&") if " -o " in part)
    words = shlex.split(link)
    for at, word in enumerate(words):
        if word == "-o":
            words[at + 1] = os.path.join(scratch, os.path.basename(program))
    words += ["-Wl,--gc-sections", "-Wl,--print-gc-sections"]
    run = subprocess.run(words, cwd=build, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"the link of {program} failed:\n{run.stderr}")
    found = {symbol: archive for symbol, archive in REMOVED.findall(run.stderr) if ".a(" in archive}
    return found, defined(build, os.path.join(scratch, os.path.basename(program)), "Tt")


def defined(build, binary, kinds):
    run = subprocess.run(["nm", "--defined-only", binary], cwd=build, capture_output=True, text=True)
    names = set()
    for line in run.stdout.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in kinds:
            names.add(parts[2])
    return names


def strong(build, archives):
    """The symbols the libraries define as strong functions (nm type T)."""
    names = set()
    for archive in sorted(archives):
        names |= defined(build, archive, "T")
    return names


def demangle(symbols):
    run = subprocess.run(["c++filt"], input="\n".join(symbols), capture_output=True, text=True, check=True)
    return dict(zip(symbols, run.stdout.splitlines()))


def source(member):
    """The source file of an archive member "lib.a(File.cpp.o)"."""
    return member.split("(", 1)[1].rstrip(")").removesuffix(".o")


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
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    gone, kept, archives, where = set(), set(), set(), {}
    with tempfile.TemporaryDirectory() as scratch:
        for program in args.programs:
            found, present = dropped(build, program, scratch)
            gone |= set(found)
            kept |= present
            archives |= {archive.split("(")[0] for archive in found.values()}
            where.update(found)
    dead = sorted((gone - kept) & strong(build, archives))
    # A constructor or destructor has several symbols under one name (the
    # complete object's, a base's, the deleting one): the function is dead
    # only when a program keeps none of them.
    reached = set(demangle(sorted(kept)).values())
    names = {symbol: name for symbol, name in demangle(dead).items() if name not in reached}
    dead = sorted(names)
    allow = allowed(args.allow)
    faults = sorted((names[symbol], source(where[symbol])) for symbol in dead if names[symbol] not in allow)
    for fault, origin in faults:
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
