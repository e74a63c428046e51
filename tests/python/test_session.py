"""velmora.Session: frames near guided_upsample's bytes, out=, the thread rule."""

import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import velmora
from conftest import assert_near_one_shot


def run_in_thread(function):
    """function() on a new thread: (its result, None) or (None, its exception)."""
    outcome = []

    def target():
        try:
            outcome.append((function(), None))
        except BaseException as error:  # handed back to the test's thread
            outcome.append((None, error))

    thread = threading.Thread(target=target)
    thread.start()
    thread.join()
    return outcome[0]


def test_frames_are_guided_upsamples_bytes(images):
    frames = [images(40, 56, 10, 14), images(40, 56, 10, 14), images(31, 45, 31, 45, 4, 3)]
    expected = [velmora.guided_upsample(input, guide) for input, guide in frames]
    expected_eps = velmora.guided_upsample(*frames[0], eps=200)
    with velmora.Session() as session:
        for (input, guide), result in zip(frames, expected):
            assert_near_one_shot(session.filter(input, guide), result)
        assert_near_one_shot(session.filter(*frames[0], eps=200), expected_eps)
    assert session.closed


# Out arrays as views of a bigger buffer: (buffer shape, the view).
OUTS = {
    "tight": (lambda h, w, c: (h, w, c), lambda b, h, w, c: b),
    "padded rows": (lambda h, w, c: (h + 2, (w + 3) * c), lambda b, h, w, c: b[1:-1, : w * c].reshape(h, w, c)),
    "every other column": (lambda h, w, c: (h, 2 * w, c), lambda b, h, w, c: b[:, ::2]),
}


@pytest.mark.parametrize("layout", OUTS.values(), ids=OUTS.keys())
@pytest.mark.parametrize("channels, out_channels", [(3, 3), (4, 4), (3, 4), (4, 3)])
def test_out_receives_the_result(images, layout, channels, out_channels):
    height, width = 36, 50
    input, guide = images(height, width, 12, 25, channels)
    expected = velmora.guided_upsample(input, guide)
    buffer_shape, view = layout
    buffer = np.full(buffer_shape(height, width, out_channels), 9, np.uint8)
    out = view(buffer, height, width, out_channels)
    assert np.shares_memory(out, buffer)
    with velmora.Session() as session:
        assert session.filter(input, guide, out=out) is out
    assert_near_one_shot(out[..., :3], expected[..., :3])
    if out_channels == 4:
        np.testing.assert_array_equal(out[..., 3], input[..., 3] if channels == 4 else 255)
    outside = np.ones(buffer.shape, bool)
    view(outside, height, width, out_channels)[...] = False
    assert (buffer[outside] == 9).all()


BAD_OUTS = [
    ("a list", lambda a: a.tolist(), TypeError),
    ("float32", lambda a: a.astype(np.float32), TypeError),
    ("other height", lambda a: a[:-1], ValueError),
    ("other width", lambda a: a[:, 1:], ValueError),
    ("two channels", lambda a: a[..., :2], ValueError),
    ("read-only", lambda a: np.frombuffer(a.tobytes(), np.uint8).reshape(a.shape), ValueError),
]


@pytest.mark.parametrize("make_out, error", [row[1:] for row in BAD_OUTS], ids=[row[0] for row in BAD_OUTS])
def test_a_bad_out_is_refused(images, make_out, error):
    input, guide = images(20, 24, 5, 6)
    with velmora.Session() as session:
        with pytest.raises(error, match="out"):
            session.filter(input, guide, out=make_out(np.zeros_like(input)))


def test_a_failed_frame_leaves_out_as_it_was(images):
    input, guide = images(20, 24, 5, 6)
    out = np.full_like(input, 123)
    with velmora.Session() as session:
        with pytest.raises(velmora.InvalidArgumentError) as caught:
            session.filter(input, guide, eps=-1.0, out=out)
    assert caught.value.status == -16 and caught.value.last_error
    assert (out == 123).all()


def test_another_thread_gets_wrong_thread_and_the_session_stays_usable(images):
    input, guide = images(24, 32, 6, 8)
    expected = velmora.guided_upsample(input, guide)
    with velmora.Session() as session:
        for call in (lambda: session.filter(input, guide), session.close):
            _, error = run_in_thread(call)
            assert isinstance(error, velmora.WrongThreadError)
            assert error.status == -14 and error.last_error and error.last_error in str(error)
        assert not session.closed
        assert_near_one_shot(session.filter(input, guide), expected)


def test_a_session_of_another_thread_works_there(images):
    input, guide = images(24, 32, 6, 8)
    expected = velmora.guided_upsample(input, guide)

    def own_session():
        with velmora.Session() as session:
            return session.filter(input, guide)

    result, error = run_in_thread(own_session)
    assert error is None
    assert_near_one_shot(result, expected)


def test_a_closed_session_refuses_frames(images):
    input, guide = images(16, 16, 4, 4)
    session = velmora.Session()
    session.close()
    session.close()  # a second close does nothing
    with pytest.raises(velmora.BadHandleError) as caught:
        session.filter(input, guide)
    assert caught.value.status == -15
    assert str(caught.value) == "velmora.Session is closed"


def test_one_shot_calls_run_beside_an_open_session(images):
    input, guide = images(24, 32, 6, 8)
    expected = velmora.guided_upsample(input, guide)
    with velmora.Session() as session:
        assert_near_one_shot(session.filter(input, guide), expected)
        np.testing.assert_array_equal(velmora.guided_upsample(input, guide), expected)
        assert velmora.gpu_info().renderer
        result, error = run_in_thread(lambda: velmora.guided_upsample(input, guide))
        assert error is None
        np.testing.assert_array_equal(result, expected)
        # Their contexts came and went without taking the session's along.
        assert_near_one_shot(session.filter(input, guide), expected)


def test_two_sessions_filter_side_by_side(images):
    input, guide = images(16, 16, 4, 4)
    with velmora.Session() as first, velmora.Session() as second:
        assert np.array_equal(first.filter(input, guide), second.filter(input, guide))


# A session dropped (or closed) on the main thread, after its thread was joined
# or while that thread still runs, is freed once the thread has ended: its
# context goes, and with it the library's hold on the default display, which
# the library initialised (so it terminates it). No warning either way.
DROP_SCRIPT = textwrap.dedent(
    """
    import ctypes, gc, sys, threading, time, warnings
    import velmora
    egl = ctypes.CDLL("libEGL.so.1")
    egl.eglGetDisplay.restype = ctypes.c_void_p
    egl.eglGetDisplay.argtypes = [ctypes.c_void_p]
    egl.eglQueryString.restype = ctypes.c_char_p
    egl.eglQueryString.argtypes = [ctypes.c_void_p, ctypes.c_int]
    def display_up():
        return egl.eglQueryString(egl.eglGetDisplay(None), 0x3054) is not None  # EGL_VERSION
    def display_down_within(seconds):
        deadline = time.monotonic() + seconds
        while display_up() and time.monotonic() < deadline:
            time.sleep(0.01)
        return not display_up()
    made, made_one, end = [], threading.Event(), threading.Event()
    def own():
        made.append(velmora.Session()); made_one.set(); end.wait()
    thread = threading.Thread(target=own)
    thread.start(); made_one.wait()
    print("up", display_up())
    if sys.argv[1] != "running":
        end.set(); thread.join()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if sys.argv[1] == "closed":
            made[0].close(); assert made[0].closed
        made.clear(); gc.collect()
    print("warnings", len(caught))
    print("up", display_up())
    end.set(); thread.join()
    print("freed", display_down_within(30))
    with velmora.Session() as session:
        print("open")
    """
)


@pytest.mark.parametrize(
    "when, up_after_drop",
    [("joined", None), ("running", True), ("closed", None)],
    ids=["after its thread was joined", "while its thread runs", "closed after the join"],
)
def test_a_session_dropped_on_another_thread_is_freed_once_its_thread_ended(when, up_after_drop):
    # In a process of its own, so that what it frees or keeps is its own.
    run = subprocess.run([sys.executable, "-c", DROP_SCRIPT, when], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.split("\n")
    assert lines[0] == "up True", "the test sees another display than the library"
    assert lines[1] == "warnings 0"
    # Joined, the thread may or may not have run its exit hooks yet.
    if up_after_drop is not None:
        assert lines[2] == f"up {up_after_drop}"
    assert lines[3:5] == ["freed True", "open"], run.stderr


# multiprocessing's fork start method with a session open in the parent: the
# child's calls raise at once (with the text saying why), and a child of a
# parent with nothing open works. A hung child is killed and reported.
FORK_SCRIPT = textwrap.dedent(
    """
    import multiprocessing, sys
    import numpy as np
    import velmora
    image = np.full((64, 96, 3), 90, np.uint8)
    guide = np.full((16, 32, 3), 160, np.uint8)

    def child(queue, use_session):
        try:
            if use_session:
                session.filter(image, guide)
            else:
                velmora.guided_upsample(image, guide)
            queue.put("ok")
        except velmora.Error as error:
            queue.put(type(error).__name__ + ": " + str(error))

    def in_fork(use_session):
        context = multiprocessing.get_context("fork")
        queue = context.Queue()
        process = context.Process(target=child, args=(queue, use_session))
        process.start()
        process.join(10)
        if process.is_alive():
            process.kill()
            return "hung"
        return queue.get(timeout=5) if not queue.empty() else f"exit {process.exitcode}"

    print(in_fork(False))                   # nothing of the library's alive
    session = velmora.Session()
    session.filter(image, guide)
    print(in_fork(True))
    print(in_fork(False))
    session.filter(image, guide)            # the parent's session goes on
    session.close()
    print("parent ok")
    """
)


def test_a_forked_child_is_refused_with_a_reason():
    run = subprocess.run([sys.executable, "-c", FORK_SCRIPT], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.split("\n")
    assert lines[0] == "ok", run.stdout
    assert lines[1].startswith("BadHandleError: "), run.stdout
    for text in lines[1:3]:
        assert text == "ok" or ("fork" in text and "spawn" in text), run.stdout
    assert lines[3] == "parent ok", run.stdout
