"""velmora.guided_upsample against the C interface's bytes on the same pixels."""

import threading
import time
import tracemalloc

import numpy as np
import pytest

import velmora
from conftest import c_upsample, row_rule_upsample

# (H, W, h, w): odd sizes, sizes whose RGB rows guideFilterGpu pads, and a
# tightly packed size that its row rule would read past.
SIZES = [(29, 37, 11, 13), (32, 40, 8, 10), (64, 48, 64, 48), (300, 451, 75, 113)]


@pytest.mark.parametrize("size", SIZES)
@pytest.mark.parametrize("channels, guide_channels", [(3, 3), (4, 4), (3, 4), (4, 3)])
def test_result_is_the_c_interfaces_bytes(clib, images, size, channels, guide_channels):
    input, guide = images(*size, channels, guide_channels)
    result = velmora.guided_upsample(input, guide)
    assert result.dtype == np.uint8 and result.shape == input.shape
    assert result.flags.c_contiguous and result.flags.owndata
    np.testing.assert_array_equal(result, c_upsample(clib, input, guide, model=velmora.DEFAULT_MODEL))


@pytest.mark.parametrize("size", SIZES[:3])
def test_rgb_is_guide_filter_gpus_bytes(clib, images, size):
    input, guide = images(*size)
    np.testing.assert_array_equal(
        velmora.guided_upsample(input, guide, model="per_channel"), row_rule_upsample(clib, input, guide)
    )


def test_rgba_keeps_alpha_out_of_the_filter(images):
    input, guide = images(40, 52, 10, 13, channels=4)
    result = velmora.guided_upsample(input, guide)
    np.testing.assert_array_equal(result[..., 3], input[..., 3])
    np.testing.assert_array_equal(result[..., :3], velmora.guided_upsample(input[..., :3], guide))


def test_channels_are_filtered_each_on_its_own(images):
    input, guide = images(33, 45, 11, 15)
    bgr = velmora.guided_upsample(input[..., ::-1], guide[..., ::-1])
    np.testing.assert_array_equal(bgr, velmora.guided_upsample(input, guide)[..., ::-1])


def _padded_rows(array, pad):
    """array as a view whose rows lie `pad` bytes apart beyond their own length."""
    height, width, channels = array.shape
    buffer = np.full((height, width * channels + pad), 0xAB, np.uint8)
    view = buffer[:, : width * channels].reshape(height, width, channels)
    view[...] = array
    return view


# Views of the same pixels: the ones the C interface takes as they are and the
# ones that are copied once first.
VIEWS = {
    "crop of a bigger array": lambda a: np.pad(a, ((3, 5), (7, 2), (0, 0)))[3:-5, 7:-2],
    "padded rows": lambda a: _padded_rows(a, 13),
    "every other column": lambda a: np.repeat(a, 2, axis=1)[:, ::2],
    "Fortran order": np.asfortranarray,
    "rows a negative stride apart": lambda a: np.flipud(np.flipud(a).copy()),
    "read-only": lambda a: np.frombuffer(a.tobytes(), np.uint8).reshape(a.shape),
}


@pytest.mark.parametrize("view", VIEWS.values(), ids=VIEWS.keys())
@pytest.mark.parametrize("channels", [3, 4])
def test_strided_views_give_the_tight_arrays_result(images, view, channels):
    input, guide = images(45, 61, 15, 20, channels)
    expected = velmora.guided_upsample(input, guide)
    np.testing.assert_array_equal(velmora.guided_upsample(view(input), view(guide)), expected)


@pytest.mark.parametrize("view", ["crop of a bigger array", "padded rows"])
def test_row_strided_views_are_read_without_a_copy(images, view):
    input, guide = images(600, 800, 150, 200)
    input, guide = VIEWS[view](input), VIEWS[view](guide)
    velmora.guided_upsample(input, guide)  # first-call set-up outside the count
    tracemalloc.start()
    try:
        velmora.guided_upsample(input, guide)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    result_bytes = input.shape[0] * input.shape[1] * 3
    # The result is the one numpy allocation; a copy of the input or the guide shows.
    assert result_bytes <= peak < result_bytes + 16384


def test_eps(clib, images):
    input, guide = images(48, 64, 12, 16)
    default = velmora.guided_upsample(input, guide)
    np.testing.assert_array_equal(velmora.guided_upsample(input, guide, eps=0), default)
    np.testing.assert_array_equal(
        velmora.guided_upsample(input, guide, eps=velmora.gpu_info().default_eps), default
    )
    results = {}
    for eps in (1, 30, 200):
        results[eps] = velmora.guided_upsample(input, guide, eps=eps)
        np.testing.assert_array_equal(
            results[eps], c_upsample(clib, input, guide, eps=eps, model=velmora.DEFAULT_MODEL)
        )
    assert not np.array_equal(results[1], results[200])
    # More regularisation keeps less of the input's local detail.
    detail = {eps: np.abs(np.diff(r.astype(int), axis=1)).mean() for eps, r in results.items()}
    assert detail[200] < detail[30] < detail[1]


def test_the_gil_is_released_while_the_gpu_works(images):
    input, guide = images(1500, 2000, 375, 500)
    velmora.guided_upsample(input, guide)
    spans = []
    worker = threading.Thread(target=lambda: [spans.append(_timed_call(input, guide)) for _ in range(3)])
    ticks = []
    worker.start()
    while worker.is_alive():
        ticks.append(time.monotonic())
    worker.join()
    # A thread that held the GIL in C would let this one run only around the
    # call, when it gives the GIL up between bytecodes; never in the middle.
    # (One call suffices: a loaded machine may keep this thread off a core.)
    def ticks_in_the_middle(start, end):
        third = (end - start) / 3
        return sum(start + third < tick < end - third for tick in ticks)

    assert max(ticks_in_the_middle(*span) for span in spans) > 10


def _timed_call(input, guide):
    start = time.monotonic()
    velmora.guided_upsample(input, guide)
    return start, time.monotonic()


@pytest.mark.parametrize("model, radius", [("color", 0), ("color", 2), ("per_channel", 3), ("bilateral_grid", 0)])
@pytest.mark.parametrize("channels, guide_channels", [(3, 3), (4, 3)])
def test_models_and_radii_are_the_c_interfaces_bytes(clib, images, model, radius, channels, guide_channels):
    input, guide = images(61, 83, 15, 21, channels, guide_channels)
    expected = c_upsample(clib, input, guide, model=model, radius=radius)
    np.testing.assert_array_equal(velmora.guided_upsample(input, guide, model=model, radius=radius), expected)
    with velmora.Session() as session:
        np.testing.assert_array_equal(session.filter(input, guide, model=model, radius=radius), expected)


def test_color_model_mixes_channels(images):
    input, _ = images(48, 64, 12, 16)
    small = input.reshape(12, 4, 16, 4, 3).mean(axis=(1, 3))
    grey = np.repeat((small @ [0.299, 0.587, 0.114]).round().astype(np.uint8)[..., None], 3, axis=2)
    result = velmora.guided_upsample(input, grey, model="color").astype(int)
    assert (result.max(axis=2) - result.min(axis=2)).max() <= 1


@pytest.mark.parametrize("model", ["color", "per_channel"])
def test_the_largest_eps_gives_the_guides_box_means_not_black(images, model):
    # At eps 1e25 and at the largest float A is 0: the guide's local means, as
    # at eps 1e12 (once black with status 0 in the colour model).
    input, guide = images(48, 64, 12, 16)
    wide = velmora.guided_upsample(input, guide, eps=1e12, model=model, radius=2).astype(int)
    for eps in (1e25, 3.4e38):
        result = velmora.guided_upsample(input, guide, eps=eps, model=model, radius=2).astype(int)
        assert np.abs(result - wide).max() <= 1, eps
    assert abs(wide.mean() - guide.mean()) < 2


def test_bilateral_grid_keywords_reach_the_library(clib, images):
    input, guide = images(61, 83, 15, 21)
    expected = c_upsample(clib, input, guide, model="bilateral_grid", grid=(4, 6, 2.0))
    assert not np.array_equal(expected, c_upsample(clib, input, guide, model="bilateral_grid"))
    result = velmora.guided_upsample(input, guide, model="bilateral_grid", grid_cell=4, grid_bins=6, smoothness=2.0)
    np.testing.assert_array_equal(result, expected)
    with velmora.Session() as session:
        frame = session.filter(input, guide, model="bilateral-grid", grid_cell=4, grid_bins=6, smoothness=2.0)
        np.testing.assert_array_equal(frame, expected)
    with pytest.raises(velmora.InvalidArgumentError, match="options.gridBins 33 is outside 4 to 32"):
        velmora.guided_upsample(input, guide, model="bilateral_grid", grid_bins=33)


@pytest.mark.parametrize("spelling, model", [("per-channel", "per_channel"), ("colour", "color"), ("bilateral-grid", "bilateral_grid")])
def test_either_spelling_of_a_model_is_taken(images, spelling, model):
    input, guide = images(20, 24, 5, 6)
    np.testing.assert_array_equal(velmora.guided_upsample(input, guide, model=spelling),
                                  velmora.guided_upsample(input, guide, model=model))


def test_the_default_model_is_the_one_named(clib, images):
    input, guide = images(20, 24, 5, 6)
    assert velmora.DEFAULT_MODEL in ("per_channel", "color")
    expected = c_upsample(clib, input, guide, model=velmora.DEFAULT_MODEL)
    np.testing.assert_array_equal(velmora.guided_upsample(input, guide), expected)
    with velmora.Session() as session:
        np.testing.assert_array_equal(session.filter(input, guide),
                                      session.filter(input, guide, model=velmora.DEFAULT_MODEL))


def test_unknown_model_and_radius_are_refused(images):
    input, guide = images(20, 24, 5, 6)
    with pytest.raises(ValueError, match=r'model must be "per_channel" \("per-channel"\), "color" \("colour"\) or "bilateral_grid" \("bilateral-grid"\), not "mono"'):
        velmora.guided_upsample(input, guide, model="mono")
    with pytest.raises(velmora.InvalidArgumentError, match="options.radius 33 is outside 0 to 32"):
        velmora.guided_upsample(input, guide, model="color", radius=33)
    with velmora.Session() as session, pytest.raises(velmora.InvalidArgumentError):
        session.filter(input, guide, radius=-1)
