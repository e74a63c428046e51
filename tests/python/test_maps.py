"""One-channel arrays: maps (uint8, uint16, float16, float32; 2-D or with one
channel) as guide and output, a grey photo as input, against the C
interface's result on the same pixels."""

import ctypes

import numpy as np
import pytest

import velmora
from conftest import MODELS, Image, Options

R8, R16, R16F, R32F, RGB8, RGBA8 = 4, 5, 6, 7, 0, 1
MAP_FORMATS = {np.dtype(np.uint8): R8, np.dtype(np.uint16): R16, np.dtype(np.float16): R16F, np.dtype(np.float32): R32F}


def c_image(array):
    """A GuideFilterGpuImage over a C-ordered array: a map, or uint8 RGB or RGBA."""
    assert array.flags.c_contiguous
    height, width = array.shape[:2]
    channels = array.shape[2] if array.ndim == 3 else 1
    fmt = MAP_FORMATS[array.dtype] if channels == 1 else (RGBA8 if channels == 4 else RGB8)
    return Image(array.ctypes.data, width, height, width * channels * array.itemsize, fmt)


def c_result(clib, input, guide, model):
    input, guide = np.ascontiguousarray(input), np.ascontiguousarray(guide)
    height, width = input.shape[:2]
    shape = (height, width) if guide.ndim == 2 or guide.shape[2] == 1 else (height, width, 3)
    output = np.zeros(shape, guide.dtype)
    options = ctypes.byref(Options(ctypes.sizeof(Options), 0.0, MODELS[model], 0, 0, 0, 0.0))
    status = clib.guideFilterGpuEx(
        ctypes.byref(c_image(input)), ctypes.byref(c_image(guide)), ctypes.byref(c_image(output)), options
    )
    assert status == 0, clib.guideFilterGpuLastError()
    return output


def mask_of(guide_rgb, dtype):
    """A soft mask of the guide's red, in the dtype's range (floats in metres up to 12)."""
    value = guide_rgb[..., 0].astype(np.float64) / 255
    if dtype == np.uint8:
        return np.round(value * 255).astype(dtype)
    if dtype == np.uint16:
        return np.round(value * 65535).astype(dtype)
    return (value * 12).astype(dtype)


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.float16, np.float32])
@pytest.mark.parametrize("with_channel_axis", [False, True])
@pytest.mark.parametrize("model", ["color", "per_channel"])
def test_maps_give_the_c_interfaces_result(clib, images, dtype, with_channel_axis, model):
    input, guide = images(61, 83, 20, 27)
    mask = mask_of(guide, dtype)
    if with_channel_axis:
        mask = mask[..., None]
    # A view with strides of its own: the module copies it as the C interface needs.
    strided = np.repeat(mask, 2, axis=1)[:, ::2]
    result = velmora.guided_upsample(input, strided, model=model)
    assert result.dtype == np.dtype(dtype) and result.shape == (61, 83) + mask.shape[2:]
    np.testing.assert_array_equal(result.reshape(61, 83), c_result(clib, input, mask, model))


def test_a_session_writes_a_map_into_out(images):
    input, guide = images(48, 64, 12, 16)
    mask = mask_of(guide, np.float32)
    rows = np.full((48, 80), -1.0, np.float32)
    out = rows[:, 8:72]  # rows longer than their pixels
    with velmora.Session() as session:
        assert session.filter(input, mask, out=out, model="color") is out
    # The session's compute combine against the one-shot quad combine: float rounding apart.
    np.testing.assert_allclose(out, velmora.guided_upsample(input, mask, model="color"), rtol=1e-5, atol=1e-5)
    assert (rows[:, :8] == -1).all() and (rows[:, 72:] == -1).all()


def test_a_constant_map_in_metres_stays_constant(images):
    input, _ = images(50, 70, 10, 14)
    result = velmora.guided_upsample(input, np.full((10, 14), 7.25, np.float32), model="color")
    np.testing.assert_allclose(result, 7.25, atol=0.01)


def test_a_grey_photo_takes_a_colour_guide(clib, images):
    input, guide = images(40, 56, 10, 14)
    grey = np.ascontiguousarray(input[..., 1])
    result = velmora.guided_upsample(grey, guide, model="color")
    assert result.dtype == np.uint8 and result.shape == (40, 56, 3)
    np.testing.assert_array_equal(result, c_result(clib, grey, guide, "color"))


def test_refuses_what_is_no_map(images):
    input, guide = images(30, 40, 10, 10)
    with pytest.raises(TypeError, match="dtype uint8 .or, for a map, uint16, float16 or float32., not int32"):
        velmora.guided_upsample(input, guide[..., 0].astype(np.int32))
    with pytest.raises(ValueError, match=r"or for a map \(height, width\) or \(height, width, 1\), not \(10, 10, 2\)"):
        velmora.guided_upsample(input, guide[..., :2])
