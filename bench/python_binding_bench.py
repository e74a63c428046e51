"""What the Python module costs over the C interface it wraps, in one run.

For each size pair: guideFilterGpuEx through ctypes on tight arrays (the peer),
velmora.guided_upsample on the same arrays, on a row-padded view (passed as it
is) and on a view with every other column (copied once); then a stream of
frames through guideFilterGpuSessionProcessEx by ctypes against
velmora.Session.filter with out=. Medians over the runs, with ratios to the peer.

    EGL_PLATFORM=surfaceless PYTHONPATH=build/python /usr/bin/python3 bench/python_binding_bench.py [--runs N]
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


def medians_ms(calls, runs):
    """{name: median ms}; the calls take turns in each repetition, so a change
    of load on a shared machine falls on all of them alike."""
    for call in calls.values():
        call()  # warm-up: shader compiles, first allocations
    times = {name: [] for name in calls}
    for _ in range(runs):
        for name, call in calls.items():
            start = time.perf_counter()
            call()
            times[name].append((time.perf_counter() - start) * 1000)
    return {name: statistics.median(values) for name, values in times.items()}


def padded(array, pad):
    height, width, channels = array.shape
    buffer = np.zeros((height, width * channels + pad), np.uint8)
    view = buffer[:, : width * channels].reshape(height, width, channels)
    view[...] = array
    return view


def one_shot_rows(clib, input, guide, runs):
    output = np.empty_like(input)

    def peer(into=output):
        status = clib.guideFilterGpuEx(
            ctypes.byref(c_image(input)), ctypes.byref(c_image(guide)), ctypes.byref(c_image(into)), None
        )
        assert status == 0

    rows_apart = padded(input, 64)
    columns = np.repeat(input, 2, axis=1)[:, ::2]
    calls = {
        "ctypes guideFilterGpuEx": peer,
        # What guided_upsample does besides: a new result array each call.
        "ctypes guideFilterGpuEx, new output": lambda: peer(np.empty_like(input)),
        "guided_upsample, tight": lambda: velmora.guided_upsample(input, guide),
        "guided_upsample, padded rows": lambda: velmora.guided_upsample(rows_apart, guide),
        "guided_upsample, every other column": lambda: velmora.guided_upsample(columns, guide),
    }
    return medians_ms(calls, runs)


def session_rows(clib, input, guide, runs):
    output = np.empty_like(input)
    clib.guideFilterGpuSessionCreate.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
    clib.guideFilterGpuSessionProcessEx.argtypes = [ctypes.c_void_p] + clib.guideFilterGpuEx.argtypes
    clib.guideFilterGpuSessionDestroy.argtypes = [ctypes.c_void_p]
    # One session at a time in a process: the two take turns by frames of a
    # stream each, the session opened and closed around its stream.
    def ctypes_stream():
        handle = ctypes.c_void_p()
        assert clib.guideFilterGpuSessionCreate(ctypes.byref(handle)) == 0
        images = [ctypes.byref(c_image(a)) for a in (input, guide, output)]

        def frame():
            assert clib.guideFilterGpuSessionProcessEx(handle, *images, None) == 0

        try:
            return per_frame_ms(frame)
        finally:
            clib.guideFilterGpuSessionDestroy(handle)

    def module_stream():
        with velmora.Session() as session:
            return per_frame_ms(lambda: session.filter(input, guide, out=output))

    times = {"ctypes session frame": [], "Session.filter(out=)": []}
    for _ in range(runs):
        times["ctypes session frame"].append(ctypes_stream())
        times["Session.filter(out=)"].append(module_stream())
    return {name: statistics.median(values) for name, values in times.items()}


def per_frame_ms(frame, frames=5):
    """Median ms of a frame over a short stream after one warm-up frame."""
    frame()
    times = []
    for _ in range(frames):
        start = time.perf_counter()
        frame()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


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
