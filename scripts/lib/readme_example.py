#!/usr/bin/env python3
"""Prints the README's example NAME: the fenced block that follows the line
<!-- example: NAME --> in README.md, exactly as printed.

    readme_example.py NAME [README]
"""

import re
import sys


def example(name, readme):
    with open(readme) as file:
        text = file.read()
    found = re.search(r"<!-- example: " + re.escape(name) + r" -->\n```[^\n]*\n(.*?)^```", text, re.S | re.M)
    if not found:
        sys.exit(f"{readme}: no example '{name}'")
    return found.group(1)


if __name__ == "__main__":
    readme = sys.argv[2] if len(sys.argv) > 2 else "README.md"
    sys.stdout.write(example(sys.argv[1], readme))
