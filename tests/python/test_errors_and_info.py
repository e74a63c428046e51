"""Refused arguments, the library's statuses as exceptions, version and gpu_info."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import velmora

GOOD_INPUT = np.zeros((16, 20, 3), np.uint8)
GOOD_GUIDE = np.zeros((4, 5, 3), np.uint8)

# (case, input, guide, exception, words of its message)
REFUSED = [
    ("float input", GOOD_INPUT.astype(np.float32), GOOD_GUIDE, TypeError, "input must have dtype uint8"),
    ("uint16 guide", GOOD_INPUT, GOOD_GUIDE.astype(np.uint16), TypeError, "guide must have dtype uint8"),
    ("nested lists", GOOD_INPUT.tolist(), GOOD_GUIDE, TypeError, "input must have dtype uint8"),
    ("None", None, GOOD_GUIDE, TypeError, "input"),
    ("two-channel input", GOOD_INPUT[..., :2], GOOD_GUIDE, ValueError, "input must have shape"),
    ("two channels", GOOD_INPUT[..., :2], GOOD_GUIDE, ValueError, "input must have shape"),
    ("five channels", np.zeros((16, 20, 5), np.uint8), GOOD_GUIDE, ValueError, "input must have shape"),
    ("4-d guide", GOOD_INPUT, GOOD_GUIDE[None], ValueError, "guide must have shape"),
    ("empty input", GOOD_INPUT[:0], GOOD_GUIDE[:0], ValueError, "input is empty"),
    ("empty guide", GOOD_INPUT, GOOD_GUIDE[:, :0], ValueError, "guide is empty"),
    ("guide taller", GOOD_INPUT, np.zeros((17, 5, 3), np.uint8), ValueError, "larger than input"),
    ("guide wider", GOOD_INPUT, np.zeros((4, 21, 3), np.uint8), ValueError, "larger than input"),
]


@pytest.mark.parametrize("input, guide, error, words", [row[1:] for row in REFUSED], ids=[row[0] for row in REFUSED])
def test_bad_arrays_are_refused_before_any_gpu_work(input, guide, error, words):
    with pytest.raises(error, match=words):
        velmora.guided_upsample(input, guide)
    with velmora.Session() as session:
        with pytest.raises(error, match=words):
            session.filter(input, guide)


@pytest.mark.parametrize("eps", [-1.0, float("nan"), float("inf")])
def test_eps_the_library_refuses(eps):
    with pytest.raises(velmora.InvalidArgumentError) as caught:
        velmora.guided_upsample(GOOD_INPUT, GOOD_GUIDE, eps=eps)
    error = caught.value
    assert isinstance(error, ValueError) and isinstance(error, velmora.Error)
    assert error.status == -16 and error.last_error and error.last_error in str(error)


def test_a_non_number_eps_is_a_type_error():
    with pytest.raises(TypeError):
        velmora.guided_upsample(GOOD_INPUT, GOOD_GUIDE, eps="large")


def test_headless_without_any_variable_set(headless_environment):
    # Mesa's default display then does not initialise; the library takes a headless one.
    script = textwrap.dedent(
        """
        import numpy as np, velmora
        input, guide = np.full((8, 8, 3), 90, np.uint8), np.full((2, 2, 3), 200, np.uint8)
        print(velmora.gpu_info().egl_display, velmora.guided_upsample(input, guide).max())
        """
    )
    run = subprocess.run([sys.executable, "-c", script], env=headless_environment,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    display, brightest = run.stdout.rsplit(maxsplit=1)
    assert display in ("device", "software device", "surfaceless")
    assert int(brightest) == 200  # a flat input takes the guide's colour


def test_gpu_info_names_the_display():
    assert velmora.gpu_info().egl_display == "default"  # the tests choose EGL_PLATFORM


def test_no_context_is_a_context_error_and_bad_arrays_need_none(headless_environment):
    # glvnd finds no EGL driver: no display, default or headless, so no context.
    script = textwrap.dedent(
        """
        import numpy as np, velmora
        input, guide = np.zeros((8, 8, 3), np.uint8), np.zeros((2, 2, 3), np.uint8)
        for call in (lambda: velmora.guided_upsample(input, guide), velmora.gpu_info):
            try:
                call()
            except velmora.ContextError as error:
                print(error.status)
        try:
            velmora.guided_upsample(input.astype(np.float32), guide)
        except TypeError:
            print("TypeError")
        """
    )
    environment = dict(headless_environment, __EGL_VENDOR_LIBRARY_FILENAMES="/velmora-no-such-vendor.json")
    run = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    one_shot, info, bad_dtype = run.stdout.split()
    assert -10 <= int(one_shot) <= -4
    assert info == "None"  # the runtime says only that it has no context
    assert bad_dtype == "TypeError"  # refused before any EGL call


def test_version_is_the_librarys(clib):
    assert velmora.version() == clib.getGuideFilterVersion().decode() == "1.0.0.1"


def test_gpu_info():
    info = velmora.gpu_info()
    assert info.renderer and info.vendor and info.version.startswith("OpenGL ES")
    assert info.gpu_class in ("Adreno", "Arm", "other")
    assert info.default_eps == (30.0 if info.gpu_class == "Arm" else 1.0)
    assert isinstance(info, velmora.GpuInfo) and info == velmora.gpu_info()


def test_the_package_is_typed():
    folder = os.path.dirname(velmora.__file__)
    assert os.path.exists(os.path.join(folder, "py.typed"))
    with open(os.path.join(folder, "__init__.pyi")) as stubs:
        text = stubs.read()
    for name in velmora.__all__:
        assert name in text
        assert getattr(velmora, name).__doc__


def test_set_log_level_quietens_the_library():
    # liblog writes the library's records to stderr; a refused argument writes an error record.
    script = textwrap.dedent(
        """
        import sys, numpy as np, velmora
        input, guide = np.zeros((8, 8, 3), np.uint8), np.zeros((2, 2, 3), np.uint8)
        level = sys.argv[1]
        if level != "unset":
            print(velmora.set_log_level(int(level) if level.isdigit() else level))
        try:
            velmora.guided_upsample(input, guide, eps=-1.0)
        except velmora.InvalidArgumentError as error:
            print(error.last_error)
        """
    )
    # Importing the module turns the library's records off (level 5) unless the process chose a level.
    for level, records, previous in (("unset", False, None), ("error", True, "5"), ("off", False, "5"),
                                      ("5", False, "5"), ("debug", True, "5")):
        run = subprocess.run([sys.executable, "-c", script, level], capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        lines = run.stdout.splitlines()
        assert lines[-1].startswith("guideFilterGpuEx: options.eps")  # the text stays
        if previous is not None:
            assert lines[0] == previous  # the level before
        assert ("VELMORA" in run.stderr) == records, (level, run.stderr)
        if not records:
            assert run.stderr == "", (level, run.stderr)  # nothing at all: no record, no warning


def test_set_log_level_refuses_unknown_names():
    with pytest.raises(ValueError):
        velmora.set_log_level("loud")
    with pytest.raises(TypeError):
        velmora.set_log_level(2.5)


@pytest.mark.parametrize("eps", ["5", b"5", [1.0], np.zeros(3)])
def test_a_non_number_eps_is_named_without_the_arrays(eps):
    input, guide = np.full((300, 400, 3), 7, np.uint8), np.full((30, 40, 3), 9, np.uint8)
    with pytest.raises(TypeError) as caught:
        velmora.guided_upsample(input, guide, eps=eps)
    message = str(caught.value)
    assert message.startswith("eps must be a number or None, not ") and len(message) < 100, message


def test_an_eps_beyond_a_float_is_named_as_given():
    with pytest.raises(ValueError, match=r"eps 1e\+39 is beyond"):
        velmora.guided_upsample(GOOD_INPUT, GOOD_GUIDE, eps=1e39)


def test_a_view_beyond_the_gpu_is_refused_before_it_is_copied():
    # A broadcast view (20000 x 20000 x 3 over 3 bytes) would be copied to 1.2 GB.
    script = textwrap.dedent(
        """
        import resource, numpy as np, velmora
        big = np.broadcast_to(np.zeros((1, 1, 3), np.uint8), (20000, 20000, 3))
        for call in (lambda: velmora.guided_upsample(big, np.zeros((4, 4, 3), np.uint8)),
                     lambda: velmora.Session().filter(big, np.zeros((4, 4, 3), np.uint8))):
            try:
                call()
            except ValueError as error:
                print(error)
        print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024)
        """
    )
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    one_shot, session, peak_mib = run.stdout.splitlines()
    limit = velmora.gpu_info().max_texture_size
    for message in (one_shot, session):
        assert message == f"input is 20000 x 20000, beyond this GPU's GL_MAX_TEXTURE_SIZE {limit} a side"
    assert int(peak_mib) < 400
