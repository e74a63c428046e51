"""Imports velmora from an installed prefix (given as the argument) and filters
one image; exits 0 when the package, its library and its type hints all come
from that prefix."""

import os
import sys

import numpy as np

import velmora


def loaded_library():
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1]
            if os.path.basename(path).startswith("libvelmora_gpu_framework.so"):
                return os.path.realpath(path)
    return ""


def main(prefix):
    prefix = os.path.realpath(prefix)
    package = os.path.dirname(os.path.realpath(velmora.__file__))
    checks = {
        "package under the prefix": package.startswith(prefix + os.sep),
        "library under the prefix": loaded_library().startswith(prefix + os.sep),
        "type hints installed": all(
            os.path.exists(os.path.join(package, name)) for name in ("__init__.pyi", "py.typed")
        ),
        "version": velmora.version() == "1.0.0.1",
    }
    # 8 x 8 grey input, 4 x 4 orange guide: every output pixel is orange.
    input = np.full((8, 8, 3), 90, np.uint8)
    guide = np.empty((4, 4, 3), np.uint8)
    guide[...] = (200, 120, 30)
    with velmora.Session() as session:
        from_session = session.filter(input, guide)
    result = velmora.guided_upsample(input, guide)
    checks["filter"] = np.abs(result.astype(int) - guide[0, 0]).max() <= 1
    checks["session"] = np.array_equal(from_session, result)
    failed = [name for name, ok in checks.items() if not ok]
    if failed:
        print("failed:", ", ".join(failed), "| package", package, "| library", loaded_library())
        return 1
    print("python consumer: velmora", velmora.version(), "from", package)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
