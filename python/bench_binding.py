"""What the Python module costs over the C interface it wraps, in one run.

For each size pair: guideFilterGpuEx through ctypes on tight arrays (the peer),
velmora.guided_upsample on the same arrays, on a row-padded view (passed as it
is) and on a view with every other column (copied once); then a stream of
frames through guideFilterGpuSessionProcessEx by ctypes against
velmora.Session.filter with out=. Medians over the runs, with ratios to the peer.

    EGL_PLATFORM=surfaceless PYTHONPATH=build/python /usr/bin/python3 python/bench_binding.py [--runs N]
"""

import argparse
import ctypes
import os
import statistics
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python"))
from conftest import _bind, _loaded_library_path, c_image  # noqa: E402

import velmora  # noqa: E402

SIZES = [(1080, 1920, 360, 640), (3000, 4000, 750, 1000)]


def median_ms(call, runs):
    call()  # warm-up: shader compiles, first allocations
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def padded(array, pad):
    height, width, channels = array.shape
    buffer = np.zeros((height, width * channels + pad), np.uint8)
    view = buffer[:, : width * channels].reshape(height, width, channels)
    view[...] = array
    return view


def one_shot_rows(clib, input, guide, runs):
    output = np.empty_like(input)

    def peer():
        status = clib.guideFilterGpuEx(
            ctypes.byref(c_image(input)), ctypes.byref(c_image(guide)), ctypes.byref(c_image(output)), None
        )
        assert status == 0

    rows_apart = padded(input, 64)
    columns = np.repeat(input, 2, axis=1)[:, ::2]
    rows = {"ctypes guideFilterGpuEx": median_ms(peer, runs)}
    rows["guided_upsample, tight"] = median_ms(lambda: velmora.guided_upsample(input, guide), runs)
    rows["guided_upsample, padded rows"] = median_ms(
        lambda: velmora.guided_upsample(rows_apart, guide), runs
    )
    rows["guided_upsample, every other column"] = median_ms(
        lambda: velmora.guided_upsample(columns, guide), runs
    )
    return rows


def session_rows(clib, input, guide, runs):
    output = np.empty_like(input)
    clib.guideFilterGpuSessionCreate.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
    clib.guideFilterGpuSessionProcessEx.argtypes = [ctypes.c_void_p] + clib.guideFilterGpuEx.argtypes
    clib.guideFilterGpuSessionDestroy.argtypes = [ctypes.c_void_p]
    handle = ctypes.c_void_p()
    assert clib.guideFilterGpuSessionCreate(ctypes.byref(handle)) == 0
    images = [ctypes.byref(c_image(a)) for a in (input, guide, output)]
    try:
        peer = median_ms(lambda: clib.guideFilterGpuSessionProcessEx(handle, *images, None), runs)
    finally:
        clib.guideFilterGpuSessionDestroy(handle)
    with velmora.Session() as session:
        ours = median_ms(lambda: session.filter(input, guide, out=output), runs)
    return {"ctypes session frame": peer, "Session.filter(out=)": ours}


def print_rows(title, rows):
    peer = next(iter(rows.values()))
    print(f"\n{title}")
    for name, ms in rows.items():
        print(f"  {name:40s} {ms:8.1f} ms  {ms / peer:5.2f}x")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    runs = parser.parse_args().runs
    clib = _bind(ctypes.CDLL(_loaded_library_path()))
    rng = np.random.default_rng(1)
    print("velmora", velmora.version(), "on", velmora.gpu_info().renderer, f"({runs} runs, medians)")
    for height, width, small_height, small_width in SIZES:
        input = rng.integers(0, 256, (height, width, 3), np.uint8)
        guide = rng.integers(0, 256, (small_height, small_width, 3), np.uint8)
        case = f"{width}x{height} -> {small_width}x{small_height}"
        print_rows(case + ", one call each", one_shot_rows(clib, input, guide, runs))
        print_rows(case + ", frames of a session", session_rows(clib, input, guide, runs))


if __name__ == "__main__":
    main()
