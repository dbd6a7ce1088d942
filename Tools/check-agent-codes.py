#!/usr/bin/env python3
"""Fails when the Agent or one of its clients (the launcher, the setup, the
tools) writes one of the Agent's error numbers as a literal instead of naming
it: Include/Tarnwell/Agent/AgentCodes.h is the numbers' one home, and
everything else goes through its names (AgentError, IsFailure, IsImpediment).

The known numbers are the AgentError values from 700 up (500, "no task",
is the HTTP status too, which the HTTP layer writes as such). Comments and
text literals are not code; a line that uses such a number for something
else says so with the comment "not an Agent code".

usage: check-agent-codes.py [repository root]
"""
import os
import re
import sys

HOME = "Include/Tarnwell/Agent/AgentCodes.h"
SOURCE_SUFFIXES = (".h", ".hpp", ".cc", ".cpp")
FOLDERS = ("Agent", "Launcher", "Bootstrapper", "Tools")
LOWEST_CODE = 700
EXEMPT = "not an Agent code"
ENUM = re.compile(r"enum\s+class\s+AgentError\b[^{]*\{(.*?)\};", re.S)
MEMBER = re.compile(r"\b(k\w+)\s*=\s*(\d+)")
# Comments, then text and character literals (with their escapes).
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
NUMBER = re.compile(r"(?<![\w.'])(\d+)[uUlL]*(?![\w.'])")


def known_codes(root):
    with open(os.path.join(root, HOME), encoding="utf-8") as header:
        body = ENUM.search(header.read())
    if not body:
        sys.exit(f"{HOME}: no enum class AgentError")
    return {int(value) for _, value in MEMBER.findall(body.group(1)) if int(value) >= LOWEST_CODE}


def blank(match):
    """The match's text with everything but its line breaks gone, so lines keep their numbers."""
    return re.sub(r"[^\n]", " ", match.group(0))


def literals(text, codes):
    """(line number, code) for each code written as a number outside comments and text."""
    exempt = {number for number, line in enumerate(text.split("\n"), 1) if EXEMPT in line}
    code = NOT_CODE.sub(blank, text)
    for number, line in enumerate(code.split("\n"), 1):
        if number in exempt:
            continue
        for found in NUMBER.finditer(line):
            if int(found.group(1)) in codes:
                yield number, int(found.group(1))


def sources(root):
    for top in FOLDERS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for file in sorted(files):
                if file.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, file), root)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    codes = known_codes(root)
    faults = []
    for path in sorted(sources(root)):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for line, value in literals(source.read(), codes):
                faults.append(f"{path}:{line}: {value} is an Agent code: name it from {HOME}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} Agent code number(s) written outside {HOME}")
        return 1
    print(f"no Agent code number written outside {HOME} ({len(codes)} codes known)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
