"""Reference reader and writer of KVR archives, kept apart from the C++
library so that the two check each other."""

# The public surface of the package.
from .names import name_hash, jenkins_name_hash, hashlittle2, file_key
from .scramble import scramble, descramble
from .reader import Archive, ArchiveError, find_header
from .writer import FileSpec, ArchiveOptions, build_archive, create_archive, CreateError

__all__ = ["name_hash", "jenkins_name_hash", "hashlittle2", "file_key", "scramble", "descramble",
           "Archive", "ArchiveError", "find_header", "FileSpec", "ArchiveOptions",
           "build_archive", "create_archive", "CreateError"]
