"""A power cut simulated on a traced run. strace records the calls that
change names and those that sync; the model is what a journalling
filesystem promises without data journalling: a name made or renamed
reaches the device once its folder is synced after the change, a folder
made once its parent is synced after it, and a file's bytes once the file
itself is synced. Whatever a cut right after the traced run would lose is
what `lost` reports."""
import os
import re

CALLS = "trace=fsync,fdatasync,syncfs,rename,renameat,renameat2,mkdir,mkdirat,openat,creat"
SYSCALL = re.compile(r"^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+)(?:<([^>]*)>)?")
FD_PATH = re.compile(r"^(-?\d+|AT_FDCWD)(?:<([^>]*)>)?$")
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')


def strace_prefix(trace):
    """The command prefix that writes the run's trace to `trace`."""
    return ("strace", "-f", "-qq", "-y", "-o", str(trace), "-e", CALLS)


def whole_calls(text):
    """The trace's lines, a call that another thread interrupted joined up again."""
    pending = {}
    for line in text.splitlines():
        pid, _, rest = line.partition(" ")
        if rest.endswith("<unfinished ...>"):
            pending[pid] = line[: -len("<unfinished ...>")].rstrip()
        elif rest.lstrip().startswith("<..."):
            yield pending.pop(pid, "") + rest.split("resumed>", 1)[-1]
        else:
            yield line


def split_args(args):
    """Top-level arguments of a call as strace prints them."""
    parts, depth, quoted, start = [], 0, False, 0
    for i, c in enumerate(args):
        if quoted:
            quoted = c != '"' or args[i - 1] == "\\"
        elif c == '"':
            quoted = True
        elif c in "[{(":
            depth += 1
        elif c in "]})":
            depth -= 1
        elif c == "," and depth == 0:
            parts.append(args[start:i].strip())
            start = i + 1
    parts.append(args[start:].strip())
    return parts


def real(path):
    """The path as the kernel names it (strace's -y does), links on its way resolved."""
    path = os.path.normpath(path)
    return os.path.join(os.path.realpath(os.path.dirname(path)), os.path.basename(path))


def joined(folder_arg, name_arg):
    name = STRING.match(name_arg).group(1)
    folder = FD_PATH.match(folder_arg).group(2) or os.getcwd()
    return real(name if name.startswith("/") else os.path.join(folder, name))


def events(text):
    """("sync", path), ("made", path) and ("renamed", source, target, exchanged) in the trace's order."""
    out = []
    for line in whole_calls(text):
        m = SYSCALL.match(line)
        if not m or int(m.group(3)) < 0:
            continue
        call, args = m.group(1), split_args(m.group(2))
        if call in ("fsync", "fdatasync", "syncfs"):
            out.append(("sync", FD_PATH.match(args[0]).group(2)))
        elif call == "mkdir":
            out.append(("made", joined("AT_FDCWD", args[0])))
        elif call == "mkdirat":
            out.append(("made", joined(args[0], args[1])))
        elif call in ("openat", "creat") and ("O_CREAT" in m.group(2) or call == "creat") and m.group(4):
            out.append(("made", real(m.group(4))))
        elif call == "rename":
            out.append(("renamed", joined("AT_FDCWD", args[0]), joined("AT_FDCWD", args[1]), False))
        elif call in ("renameat", "renameat2"):
            exchanged = len(args) > 4 and "RENAME_EXCHANGE" in args[4]
            out.append(("renamed", joined(args[0], args[1]), joined(args[2], args[3]), exchanged))
    return out


class Namespace:
    """Folders as the running system sees them and as the device holds
    them: each folder's names map to entries; a folder's durable names
    are those it had when it was last synced. What the trace does not
    make existed before it, on the device as well."""

    def __init__(self):
        self.seen, self.device, self.synced = {0: {}}, {0: {}}, set()
        self.count = 0

    def new(self, folder, name, durable):
        self.count += 1
        self.seen[folder][name] = self.count
        self.seen[self.count], self.device[self.count] = {}, {}
        if durable:
            self.device[folder][name] = self.count
            self.synced.add(self.count)
        return self.count

    def entry(self, path):
        at = 0
        for name in [p for p in path.split("/") if p]:
            at = self.seen[at].get(name) or self.new(at, name, True)
        return at

    def place(self, path):
        return self.entry(os.path.dirname(path)), os.path.basename(path)

    def apply(self, event):
        if event[0] == "made":
            folder, name = self.place(event[1])
            self.new(folder, name, False)
        elif event[0] == "renamed":
            (source, a), (target, b) = self.place(event[1]), self.place(event[2])
            if a not in self.seen[source]:
                self.new(source, a, True)
            moved = self.seen[source].pop(a)
            if event[3]:
                self.seen[source][a] = self.seen[target][b]
            self.seen[target][b] = moved
        elif event[0] == "sync" and event[1]:
            at = self.entry(event[1])
            self.device[at] = dict(self.seen[at])
            self.synced.add(at)

    def why_lost(self, path):
        at, walked = 0, ""
        for name in [p for p in path.split("/") if p]:
            walked += "/" + name
            here = self.seen[at].get(name)
            if here is None:
                return f"{walked} is not there at all"
            if self.device[at].get(name) != here:
                return f"{walked} is not yet in its folder on the device"
            at = here
        return None if at in self.synced else f"{path}: its bytes were never synced"


def lost(text, paths):
    """What of `paths` a power cut right after the traced run would lose,
    with the reason: [] when all of them are on the device."""
    names = Namespace()
    for event in events(text):
        names.apply(event)
    return [reason for reason in map(names.why_lost, (real(str(p)) for p in paths)) if reason]
