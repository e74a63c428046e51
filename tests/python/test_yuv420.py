"""velmora.Yuv420: a camera's YUV 4:2:0 planes wherever an image is taken."""

import numpy as np
import pytest

import velmora

RNG = np.random.default_rng(7)
HEIGHT, WIDTH = 45, 61
CHROMA = ((HEIGHT + 1) // 2, (WIDTH + 1) // 2)


def grey_rgb(y, full):
    """RGB of Y codes with neutral chroma: what any matrix gives."""
    luma = y.astype(np.float64) if full else (y.astype(np.float64) - 16.0) * 255.0 / 219.0
    return np.repeat(np.clip(np.rint(luma), 0, 255).astype(np.uint8)[..., None], 3, axis=2)


def layouts(y, u, v, **kwargs):
    """The same planes as I420, NV12 and NV21 frames."""
    uv = np.stack([u, v], axis=-1)
    vu = np.stack([v, u], axis=-1)
    return {
        "I420": velmora.Yuv420(y, u, v, **kwargs),
        "NV12": velmora.Yuv420.nv12(y, uv, **kwargs),
        "NV21": velmora.Yuv420.nv21(y, vu, **kwargs),
    }


@pytest.mark.parametrize("range_", ["limited", "full"])
def test_a_grey_frame_filters_as_its_rgb_pixels_in_every_layout(range_):
    y = RNG.integers(16, 236, (HEIGHT, WIDTH), dtype=np.uint8)
    u, v = np.full(CHROMA, 128, np.uint8), np.full(CHROMA, 128, np.uint8)
    rgb = grey_rgb(y, range_ == "full")
    guide = np.ascontiguousarray(rgb[::3, ::3])
    with velmora.Session() as session:
        want = session.filter(rgb, guide, model="colour")
        for name, frame in layouts(y, u, v, color_space="bt709", range=range_).items():
            got = session.filter(frame, guide, model="colour")
            assert got.shape == (HEIGHT, WIDTH, 3), name
            assert np.abs(got.astype(int) - want).max() <= 1, name
        one_shot = velmora.guided_upsample(velmora.Yuv420(y, u, v, range=range_), guide,
                                           model="colour")
        assert np.abs(one_shot.astype(int) - want).max() <= 1


def test_every_layout_of_the_same_planes_gives_the_same_result():
    y = RNG.integers(0, 256, (HEIGHT, WIDTH), dtype=np.uint8)
    u = RNG.integers(60, 200, CHROMA, dtype=np.uint8)
    v = RNG.integers(60, 200, CHROMA, dtype=np.uint8)
    guide = RNG.integers(0, 256, (15, 20, 3), dtype=np.uint8)
    with velmora.Session() as session:
        results = {name: session.filter(frame, guide) for name, frame in layouts(y, u, v).items()}
    assert np.array_equal(results["I420"], results["NV12"])
    assert np.array_equal(results["I420"], results["NV21"])


def test_out_takes_a_frame_of_planes():
    rgb = grey_rgb(RNG.integers(16, 236, (HEIGHT, WIDTH), dtype=np.uint8), full=True)
    guide = np.ascontiguousarray(rgb[::3, ::3])
    y = np.zeros((HEIGHT, WIDTH), np.uint8)
    vu = np.zeros(CHROMA + (2,), np.uint8)
    out = velmora.Yuv420.nv21(y, vu, range="full")
    with velmora.Session() as session:
        want = session.filter(rgb, guide)
        assert session.filter(rgb, guide, out=out) is out
    # Grey in, grey out: Y is the result's level, chroma neutral.
    assert np.abs(y.astype(int) - want[..., 0]).max() <= 1
    assert np.abs(vu.astype(int) - 128).max() <= 1


@pytest.mark.parametrize(
    "make, error, text",
    [
        (lambda y, c: velmora.Yuv420(y.astype(np.uint16), c, c), TypeError, "dtype uint8"),
        (lambda y, c: velmora.Yuv420(y, c[:-1], c[:-1]), ValueError, "must have shape"),
        (lambda y, c: velmora.Yuv420(y, c, c, color_space="srgb"), ValueError, "color_space"),
        (lambda y, c: velmora.Yuv420(y, c, c, range="tv"), ValueError, "range"),
    ],
)
def test_refused_planes(make, error, text):
    y = np.zeros((HEIGHT, WIDTH), np.uint8)
    c = np.zeros(CHROMA, np.uint8)
    with pytest.raises(error, match=text):
        make(y, c)


def test_a_y_plane_with_a_pixel_stride_is_refused_by_the_library():
    y = np.zeros((HEIGHT, WIDTH * 2), np.uint8)[:, ::2]
    u, v = np.zeros(CHROMA, np.uint8), np.zeros(CHROMA, np.uint8)
    with pytest.raises(velmora.InvalidArgumentError, match="pixelStride 2 is not 0 or 1"):
        velmora.guided_upsample(velmora.Yuv420(y, u, v), np.zeros((8, 8, 3), np.uint8))
