"""Fixtures of the module's tests: the library's C entry points through ctypes
(the very library the module loaded), the reference results they give, and
test images."""

import ctypes
import os

import numpy as np
import pytest

# Mesa's surfaceless platform from the first call (the library finds a headless
# display without it too: headless_environment); the library reads no environment.
os.environ.setdefault("EGL_PLATFORM", "surfaceless")

import velmora  # noqa: E402,F401  (maps the library that clib opens again)

RGB8, RGBA8, BGRA8 = 0, 1, 2


class Image(ctypes.Structure):
    _fields_ = [
        ("data", ctypes.c_void_p),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("rowStride", ctypes.c_int),
        ("pixelFormat", ctypes.c_int),
    ]


class Options(ctypes.Structure):
    _fields_ = [
        ("structSize", ctypes.c_int),
        ("eps", ctypes.c_float),
        ("model", ctypes.c_int),
        ("radius", ctypes.c_int),
        ("gridCell", ctypes.c_int),
        ("gridBins", ctypes.c_int),
        ("smoothness", ctypes.c_float),
    ]


def _loaded_library_path():
    """The libvelmora_gpu_framework.so mapped into this process by the module."""
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1]
            if os.path.basename(path).startswith("libvelmora_gpu_framework.so"):
                return path
    raise RuntimeError("the module did not load libvelmora_gpu_framework.so")


def _bind(library):
    image_p = ctypes.POINTER(Image)
    library.guideFilterGpuEx.argtypes = [image_p, image_p, image_p, ctypes.POINTER(Options)]
    library.guideFilterGpuEx.restype = ctypes.c_int
    library.guideFilterGpuLastError.restype = ctypes.c_char_p
    library.getGuideFilterVersion.restype = ctypes.c_char_p
    bytes_p = ctypes.c_void_p
    library.guideFilterGpu.argtypes = [bytes_p, bytes_p, bytes_p] + [ctypes.c_int] * 4
    library.guideFilterGpu.restype = ctypes.c_int
    return library


@pytest.fixture(scope="session")
def clib():
    return _bind(ctypes.CDLL(_loaded_library_path()))


def c_image(array):
    """A GuideFilterGpuImage over a C-ordered uint8 H x W x 3|4 array."""
    assert array.flags.c_contiguous and array.dtype == np.uint8
    height, width, channels = array.shape
    fmt = RGBA8 if channels == 4 else RGB8
    return Image(array.ctypes.data, width, height, width * channels, fmt)


MODELS = {"per_channel": 0, "color": 1, "bilateral_grid": 2}


def c_upsample(clib, input, guide, eps=None, out_channels=None, model="per_channel", radius=0, grid=(0, 0, 0.0)):
    """guideFilterGpuEx's result for tightly packed copies of input and guide."""
    input = np.ascontiguousarray(input)
    guide = np.ascontiguousarray(guide)
    height, width, channels = input.shape
    output = np.zeros((height, width, out_channels or channels), np.uint8)
    options = ctypes.byref(Options(ctypes.sizeof(Options), eps or 0.0, MODELS[model], radius, *grid))
    status = clib.guideFilterGpuEx(
        ctypes.byref(c_image(input)), ctypes.byref(c_image(guide)), ctypes.byref(c_image(output)), options
    )
    assert status == 0, clib.guideFilterGpuLastError()
    return output


def assert_near_one_shot(frame, one_shot):
    """A per-channel session frame against the one-shot call's bytes: it
    fetches coefficient a at texel centres where the one-shot passes filter it
    there, so values may be 1 step apart, on at most 0.5 % of them."""
    steps = np.abs(frame.astype(int) - one_shot.astype(int))
    assert frame.shape == one_shot.shape and steps.max(initial=0) <= 1
    assert np.count_nonzero(steps) * 200 <= steps.size, f"{np.count_nonzero(steps)} of {steps.size} differ"


def _rule_rows(array, pitch):
    """array's rows copied into a buffer of `pitch` bytes a row."""
    height, width, _ = array.shape
    buffer = np.zeros((height, pitch), np.uint8)
    buffer[:, : width * 3] = array.reshape(height, width * 3)
    return buffer


def row_rule_upsample(clib, input, guide):
    """guideFilterGpu's result on RGB buffers laid out at its row rule."""
    height, width, _ = input.shape
    small_height, small_width, _ = guide.shape
    step = 4 if width % 4 == 0 and height % 4 == 0 else 2
    pitch = -(-3 * width // step) * step
    input_rows = _rule_rows(input, pitch)
    guide_rows = _rule_rows(guide, -(-3 * small_width // 4) * 4)
    output_rows = np.zeros_like(input_rows)
    status = clib.guideFilterGpu(
        input_rows.ctypes.data, guide_rows.ctypes.data, output_rows.ctypes.data,
        height, width, small_height, small_width,
    )
    assert status == 0
    return output_rows[:, : width * 3].reshape(height, width, 3)


def photo_like(rng, height, width, channels):
    """Smooth gradients with noise and a hard edge: something to filter."""
    y, x = np.mgrid[0:height, 0:width]
    base = np.stack([x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1),
                     (x + y) * 127 // max(width + height - 2, 1)], axis=-1)
    base[:, width // 2 :] = 255 - base[:, width // 2 :]
    noisy = base + rng.integers(-20, 21, base.shape)
    pixels = np.clip(noisy, 0, 255).astype(np.uint8)
    if channels == 4:
        alpha = rng.integers(0, 256, (height, width, 1), dtype=np.uint8)
        pixels = np.concatenate([pixels, alpha], axis=-1)
    return pixels


def graded_guide(input, height, width, channels):
    """A small, colour-shifted copy of input: a cheap stand-in for an edit."""
    rows = np.linspace(0, input.shape[0] - 1, height).astype(int)
    cols = np.linspace(0, input.shape[1] - 1, width).astype(int)
    shifted = input[rows][:, cols, :3].astype(int) + np.array([30, -10, -40])
    small = np.clip(shifted, 0, 255).astype(np.uint8)
    if channels == 4:
        small = np.concatenate([small, np.full((height, width, 1), 77, np.uint8)], axis=-1)
    return small


@pytest.fixture
def rng():
    return np.random.default_rng(20261221)


@pytest.fixture
def images(rng):
    """make(H, W, h, w, input channels, guide channels) -> (input, guide)."""

    def make(height, width, small_height, small_width, channels=3, guide_channels=3):
        input = photo_like(rng, height, width, channels)
        return input, graded_guide(input, small_height, small_width, guide_channels)

    return make


@pytest.fixture
def headless_environment():
    """This process's environment as a user's on a headless machine: no EGL
    platform and no window system named."""
    environment = dict(os.environ)
    for name in ("EGL_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"):
        environment.pop(name, None)
    return environment
