import os
import sys

if not __package__:
    # Run as a folder: make the package importable by its own name.
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from kvrref.cli import main  # noqa: E402

sys.exit(main())
