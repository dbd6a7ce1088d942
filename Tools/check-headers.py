#!/usr/bin/env python3
"""Fails when a header of the tree does not compile on its own: each one is
compiled alone, as the only include of an empty source, with the flags and
include folders of the library (or test program) whose folder holds it, taken
from the build's compile_commands.json and layer-links.txt. A header that
passed is compiled again only when its command or a file it read changed
(build folder: headers-alone.json).

usage: check-headers.py <repository root> <build folder> [-j jobs] [header...]
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys

import checkcache

HEADER_SUFFIXES = (".h", ".hpp")
SKIPPED_TOP = {".git", "var"}
TARGET_OF_OBJECT = re.compile(r"CMakeFiles/([^/]+)\.dir/")
SHOWN_ERROR_LINES = 8


def headers(root):
    for folder, subfolders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        if relative == ".":
            subfolders[:] = [d for d in subfolders if d not in SKIPPED_TOP and not d.startswith("build")]
        subfolders.sort()
        for file in sorted(files):
            if file.endswith(HEADER_SUFFIXES):
                yield os.path.normpath(os.path.join(relative, file))


def read_commands(root, build):
    """{source path from the root: (target, arguments without the source and output)}."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as file:
        entries = json.load(file)
    commands = {}
    for entry in entries:
        source = os.path.relpath(os.path.realpath(entry["file"]), os.path.realpath(root))
        if source.startswith("..") or not source.endswith((".cpp", ".cc")):
            continue
        arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        kept, option, target = [], None, None
        for argument in arguments:
            if option:
                if option == "-o":
                    found = TARGET_OF_OBJECT.search(argument)
                    target = found.group(1) if found else None
                option = None
                continue
            # A precompiled header (-include) would hide what a header fails to include.
            if argument in ("-o", "-MF", "-MT", "-MQ", "-include"):
                option = argument
            elif argument in ("-c", "-MD", "-MMD", "-Winvalid-pch") or os.path.realpath(
                    os.path.join(entry["directory"], argument)) == os.path.realpath(entry["file"]):
                continue
            else:
                kept.append(argument)
        commands[source] = (target, kept, entry["directory"])
    return commands


def read_target_folders(build):
    """[(folder, target)] from the link table the configure writes."""
    folders = []
    with open(os.path.join(build, "layer-links.txt"), encoding="utf-8") as table:
        for line in table:
            fields = [field.split() for field in line.split("|")]
            if len(fields) == 3 and len(fields[0]) == 2:
                folders.extend((folder, fields[0][1]) for folder in fields[1])
    return folders


def inside(path, folder):
    return folder == "." or path == folder or path.startswith(folder + "/")


def command_for(header, commands, target_folders):
    """The compile command of a source built with the header's own include folders."""
    owners = [(len(folder), target) for folder, target in target_folders if inside(header, folder)]
    if owners:
        target = max(owners)[1]
        for source in sorted(commands):
            if commands[source][0] == target:
                return commands[source]
    # A test fixture: a source at or below the nearest folder holding any.
    folder = os.path.dirname(header)
    while True:
        below = sorted(source for source in commands if inside(source, folder))
        if below:
            return commands[below[0]]
        if not folder:
            return None
        folder = os.path.dirname(folder)


def command_key(header, command):
    return hashlib.sha1("\0".join([header, command[2]] + command[1]).encode()).hexdigest()




def compile_alone(root, header, command, depfile):
    _, arguments, directory = command
    source = f'#include "{os.path.join(root, header)}"\n'
    run = subprocess.run(arguments + ["-fsyntax-only", "-MD", "-MF", depfile, "-x", "c++", "-"], input=source,
                         cwd=directory, capture_output=True, text=True)
    files = None
    if run.returncode == 0:
        with open(depfile, encoding="utf-8") as deps:
            text = deps.read().replace("\\\n", " ")
        read = [os.path.join(directory, path) for path in text.split(":", 1)[1].split()]
        files = checkcache.stamps(read)
    if os.path.exists(depfile):
        os.unlink(depfile)
    return run.returncode, run.stderr, files


def main():
    arguments = sys.argv[1:]
    jobs = 4
    if "-j" in arguments:
        at = arguments.index("-j")
        jobs = int(arguments[at + 1])
        del arguments[at:at + 2]
    if len(arguments) < 2:
        sys.exit(__doc__)
    root, build = os.path.abspath(arguments[0]), os.path.abspath(arguments[1])
    chosen = arguments[2:] or list(headers(root))
    commands = read_commands(root, build)
    target_folders = read_target_folders(build)
    cache_path = os.path.join(build, "headers-alone.json")
    cache = checkcache.load(cache_path)
    faults = []
    work = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for number, header in enumerate(chosen):
            command = command_for(header, commands, target_folders)
            if command is None:
                faults.append(f"{header}: no compiled source shares its folder")
                continue
            key = command_key(header, command)
            if checkcache.unchanged(cache.get(header), key):
                continue
            cache.pop(header, None)
            depfile = os.path.join(build, f"headers-alone-{os.getpid()}-{number}.d")
            work[pool.submit(compile_alone, root, header, command, depfile)] = (header, key)
        for done in concurrent.futures.as_completed(work):
            status, errors, files = done.result()
            header, key = work[done]
            if status != 0:
                shown = "\n".join("    " + line for line in errors.splitlines()[:SHOWN_ERROR_LINES])
                faults.append(f"{header}: does not compile on its own\n{shown}")
            elif files is not None:
                cache[header] = {"key": key, "files": files}
    checkcache.save(cache_path, cache)
    for fault in sorted(faults):
        print(fault)
    if faults:
        print(f"{len(faults)} of {len(chosen)} header(s) do not compile on their own")
        return 1
    print(f"{len(chosen)} header(s) compile on their own")
    return 0


if __name__ == "__main__":
    sys.exit(main())
