#!/usr/bin/env python3
"""Fails when a name in the product's code breaks the naming table of
docs/STYLE.md: clang-tidy's readability-identifier-naming, configured by the
tree's .clang-tidy, runs alone over every product source of the build's
compile_commands.json (not the tests, not the build folder, not C), and so
over every product header those sources include. A source that passed is
checked again only when its command, a file its compile read (the build's
record, ninja -t deps) or a .clang-tidy changed (build folder:
naming-check.json).

usage: check-naming.py <repository root> <build folder> [-j jobs] [source...]
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

import checkcache

CLANG_TIDY = "clang-tidy-14"
SKIPPED_TOP = ("Tests/", "build")
# file:line:col: error: invalid case style for enum constant 'CHECK_X' [readability-identifier-naming]
BREACH = re.compile(r"^(.+?):(\d+):\d+: (?:warning|error): (invalid case style for [^\[]+?) \[readability-identifier-naming[^\]]*\]")
FAILED_PARSE = re.compile(r"^(.+?):(\d+):\d+: error: (.+?) \[clang-diagnostic-error\]")


def config_text(root):
    """Every .clang-tidy of the tree: a change to one checks every source again."""
    text = []
    for folder, subfolders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        if relative == ".":
            subfolders[:] = [d for d in subfolders if d != ".git" and not d.startswith("build")]
        subfolders.sort()
        if ".clang-tidy" in files:
            with open(os.path.join(folder, ".clang-tidy"), encoding="utf-8") as file:
                text.append(relative + "\n" + file.read())
    return "\0".join(text)


def read_deps(build):
    """{object path from the build folder: [files its compile read]}, from the build's own record."""
    run = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True)
    deps, current = {}, None
    for line in run.stdout.splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" ") and ": #deps" in line:
            current = deps.setdefault(line.split(": #deps", 1)[0], [])
        elif current is not None:
            current.append(os.path.normpath(os.path.join(build, line.strip())))
    return deps


def read_commands(root, build, pch_folder):
    """{source path from the root: (arguments without compiler, source and output, directory, object)}."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as file:
        entries = json.load(file)
    real_root = os.path.realpath(root)
    commands = {}
    for entry in entries:
        source = os.path.relpath(os.path.realpath(entry["file"]), real_root)
        if source.startswith("..") or source.startswith(SKIPPED_TOP) or not source.endswith((".cpp", ".cc")):
            continue
        arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        kept, option, facades, output = [], None, False, None
        for argument in arguments[1:]:
            if option:
                if option == "-o":
                    output = os.path.relpath(os.path.join(entry["directory"], argument), build)
                if option == "-include":
                    kept += ["-include", plain_copy(os.path.join(entry["directory"], argument), pch_folder)]
                option = None
                continue
            if argument in ("-o", "-MF", "-MT", "-MQ", "-include"):
                option = argument
            elif argument.startswith("-I" + os.path.join(build, "facades") + "/"):
                # A facade folder links the tree's own folders; the real ones let
                # clang-tidy find the .clang-tidy of the folder a header is in.
                if not facades:
                    kept += ["-I" + root, "-I" + os.path.join(root, "Include")]
                    facades = True
            elif argument in ("-c", "-MD", "-MMD", "-Winvalid-pch") or os.path.realpath(
                    os.path.join(entry["directory"], argument)) == os.path.realpath(entry["file"]):
                continue
            else:
                kept.append(argument)
        commands[source] = (kept, entry["directory"], output)
    return commands


def plain_copy(header, folder):
    """A copy of a precompiled header's source where no compiled form lies beside it (clang reads no GCC one)."""
    copy = os.path.join(folder, hashlib.sha1(header.encode()).hexdigest() + ".hxx")
    with open(header, encoding="utf-8") as file:
        text = file.read()
    if not os.path.exists(copy) or open(copy, encoding="utf-8").read() != text:
        with open(copy, "w", encoding="utf-8") as file:
            file.write(text)
    return copy



def check_source(root, source, command, read):
    """(breaches as (file from the root, line, text), other errors, files read or None)."""
    arguments, directory, _ = command
    run = subprocess.run([CLANG_TIDY, "--quiet", os.path.join(root, source), "--", "-w"] + arguments,
                         cwd=directory, capture_output=True, text=True)
    breaches, errors = set(), []
    real_root = os.path.realpath(root)
    for line in run.stdout.splitlines():
        found = BREACH.match(line)
        if found:
            where = os.path.relpath(os.path.realpath(os.path.join(directory, found.group(1))), real_root)
            breaches.add((where, int(found.group(2)), found.group(3)))
        elif FAILED_PARSE.match(line):
            errors.append(line)
    # The files the build's compile of the source read (none before it was
    # built: then it is checked on every run).
    files = checkcache.stamps(read + [os.path.join(root, source)]) if run.returncode == 0 and read else None
    if run.returncode != 0 and not breaches and not errors:
        errors += (run.stderr or run.stdout).strip().splitlines()[-1:] or ["clang-tidy failed"]
    return breaches, errors, files


def main():
    arguments = sys.argv[1:]
    jobs = 4
    if "-j" in arguments:
        at = arguments.index("-j")
        jobs = int(arguments[at + 1])
        del arguments[at:at + 2]
    if len(arguments) < 2:
        sys.exit(__doc__)
    if shutil.which(CLANG_TIDY) is None:
        print(f"check-naming: {CLANG_TIDY} is missing (Tools/install-deps.sh)")
        return 2
    root, build = os.path.abspath(arguments[0]), os.path.abspath(arguments[1])
    config = config_text(root)
    cache_path = os.path.join(build, "naming-check.json")
    cache = checkcache.load(cache_path)
    breaches, errors = set(), []
    pch_folder = os.path.join(build, "naming-check")
    os.makedirs(pch_folder, exist_ok=True)
    deps = read_deps(build)
    commands = read_commands(root, build, pch_folder)
    chosen = arguments[2:] or sorted(commands)
    work = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for source in chosen:
            if source not in commands:
                errors.append(f"{source}: not a product source of the build")
                continue
            key = hashlib.sha1("\0".join([source, config, commands[source][1]] +
                                         commands[source][0]).encode()).hexdigest()
            entry = cache.pop(source, None)
            if checkcache.unchanged(entry, key):
                cache[source] = entry
                continue
            read = deps.get(commands[source][2], [])
            work[pool.submit(check_source, root, source, commands[source], read)] = (source, key)
        for done in concurrent.futures.as_completed(work):
            found, failed, files = done.result()
            source, key = work[done]
            breaches |= found
            errors += [f"{source}: {line}" for line in failed]
            if not found and not failed and files is not None:
                cache[source] = {"key": key, "files": files}
    checkcache.save(cache_path, cache)
    for where, line, text in sorted(breaches):
        print(f"{where}:{line}: {text}")
    for error in errors:
        print(error)
    if breaches or errors:
        print(f"check-naming: {len(breaches)} name(s) break docs/STYLE.md's table (.clang-tidy), "
              f"{len(errors)} source(s) could not be read")
        return 1
    print(f"check-naming: the names of {len(chosen)} source(s) and their headers follow docs/STYLE.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
