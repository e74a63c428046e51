#!/usr/bin/env python3
"""Prints the README's example NAME: the fenced block that follows the line
<!-- example: NAME --> in README.md, exactly as printed; or writes the
photo.jpg the examples read (a 320x240 picture with gradients and an edge).

    readme_example.py NAME [README]
    readme_example.py --photo PATH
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


def write_photo(path):
    import numpy as np
    from PIL import Image

    y, x = np.mgrid[0:240, 0:320]
    photo = np.stack([x * 255 // 319, y * 255 // 239, (x + y) % 256], axis=-1).astype(np.uint8)
    photo[60:180, 100:220] //= 2
    Image.fromarray(photo).save(path, quality=95)


if __name__ == "__main__":
    if sys.argv[1] == "--photo":
        write_photo(sys.argv[2])
    else:
        sys.stdout.write(example(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "README.md"))
