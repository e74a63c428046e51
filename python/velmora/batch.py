"""Filtering many photo files: on this machine's processes, or on a Dask cluster.

    from velmora.batch import filter_files
    failures = filter_files([("in/a.jpg", "guides/a.jpg", "out/a.jpg"), ...], model="color")
    failures = filter_files(triples, client=dask.distributed.Client("scheduler:8786"))

Each (input, guide, output) triple is filtered on a worker process that keeps
one velmora.Session for every photo it gets (made on first use, on a thread of
its own, so that workers running tasks on several threads share it). Images are
read with PIL, turned upright by their EXIF orientation, and the output is
written in the format of its extension (JPEG at quality 95 with full-resolution
chroma), with the input's ICC profile, through a temporary file beside it that
is renamed once complete: an output is whole or absent.
"""

import concurrent.futures
import multiprocessing
import os
import tempfile
import threading
from typing import Any, Dict, Iterable, Optional, Sequence, Union

_Path = Union[str, "os.PathLike[str]"]

__all__ = ["filter_files"]

_FILTER_OPTIONS = ("eps", "model", "radius", "grid_cell", "grid_bins", "smoothness")  # Session.filter's
_DEFAULT_PROCESSES = 4  # beyond a few, processes share one GPU without gain

# What a new output file's mode is, as open() would make it.
_UMASK = os.umask(0)
os.umask(_UMASK)

# One worker process's session and the thread it belongs to.
_session_lock = threading.Lock()
_session_thread = None
_session = None


def _session_executor():
    global _session_thread
    with _session_lock:
        if _session_thread is None:
            _session_thread = concurrent.futures.ThreadPoolExecutor(max_workers=1, thread_name_prefix="velmora")
        return _session_thread


def _filter_on_session(photo, guide, options):
    global _session
    import velmora

    if _session is None:
        _session = velmora.Session()
    return _session.filter(photo, guide, **options)


def _upright(path):
    from PIL import Image, ImageOps

    with Image.open(path) as image:
        image.load()
    turned = ImageOps.exif_transpose(image)
    orientation = image.getexif().get(0x0112, 1)
    return image, turned.convert("RGB"), orientation


def _check_guide(photo, photo_orientation, guide, guide_path):
    """Refuses what velmora-filter refuses: a guide larger than the photo, or one
    made from the stored pixels of a photo its EXIF turns a quarter."""

    def same_aspect(width, height, other_width, other_height):
        return abs(width * other_height - other_width * height) * 100 <= other_width * height

    (width, height), (guide_width, guide_height) = photo.size, guide.size
    if (photo_orientation in (5, 6, 7, 8) and same_aspect(guide_width, guide_height, height, width)
            and not same_aspect(guide_width, guide_height, width, height)):
        raise ValueError(
            f"{guide_path}: the guide ({guide_width}x{guide_height}) has the shape of the input's stored pixels "
            f"({height}x{width}) but not of the input as its EXIF orientation {photo_orientation} shows it "
            f"({width}x{height}): rotate the guide upright like the input, or filter the stored pixels")
    if guide_width > width or guide_height > height:
        raise ValueError(f"guide {guide_width}x{guide_height} is larger than the input {width}x{height}")


def _save_whole(pixels, path, icc_profile):
    """Writes `path` through a temporary file beside it, renamed once complete."""
    from PIL import Image

    extension = os.path.splitext(path)[1].lower()
    image_format = Image.registered_extensions().get(extension)
    if image_format is None:
        raise ValueError(f"{path}: unsupported output format")
    extra = {"quality": 95, "subsampling": 0} if image_format == "JPEG" else {}
    if icc_profile:
        extra["icc_profile"] = icc_profile
    folder = os.path.dirname(os.path.abspath(path))
    mode = os.stat(path).st_mode & 0o7777 if os.path.exists(path) else 0o666 & ~_UMASK
    descriptor, temporary = tempfile.mkstemp(prefix=".velmora-", dir=folder)
    try:
        with os.fdopen(descriptor, "wb") as file:
            Image.fromarray(pixels).save(file, format=image_format, **extra)
        os.chmod(temporary, mode)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def _filter_triple(triple, options):
    """Filters one triple on this process's session; (input, None) or (input, reason)."""
    import numpy as np

    input_path, guide_path, output_path = (os.fspath(part) for part in triple)
    try:
        original, photo, orientation = _upright(input_path)
        _, guide, _ = _upright(guide_path)
        _check_guide(photo, orientation, guide, guide_path)
        result = _session_executor().submit(
            _filter_on_session, np.asarray(photo), np.asarray(guide), options).result()
        _save_whole(result, output_path, original.info.get("icc_profile"))
        return input_path, None
    except Exception as error:  # every failure is the photo's, reported by name
        return input_path, str(error) or type(error).__name__


def filter_files(triples: Iterable[Sequence[_Path]], *, client: Optional[Any] = None,
                 **options: Any) -> Dict[str, str]:
    """Filters each (input, guide, output) triple of file paths; returns the
    failures by name: {input path: reason}, empty when every photo was written.

    client: a dask.distributed.Client; the triples then go to its workers
        through client.map. Without one, a local pool of processes (the spawn
        start method) does the work.
    options: the filter's keywords (eps, model, radius, grid_cell,
        grid_bins, smoothness, as Session.filter takes them), the same for every photo; and, for the local pool only,
        processes (default: up to 4).

    A photo that fails (unreadable, a guide too large, a refused option) is
    named with its reason and leaves no output; the others are written. An
    unknown keyword raises TypeError before any photo is read.
    """
    processes = options.pop("processes", None)
    unknown = sorted(set(options) - set(_FILTER_OPTIONS))
    if unknown:
        raise TypeError(f"filter_files() got unknown options {', '.join(unknown)} "
                        f"(known: {', '.join(_FILTER_OPTIONS)}, processes)")
    triples = [tuple(triple) for triple in triples]
    if any(len(triple) != 3 for triple in triples):
        raise ValueError("each triple is (input, guide, output)")
    if not triples:
        return {}
    if client is not None:
        if processes is not None:
            raise TypeError("processes is for the local pool; a Dask client has its own workers")
        futures = client.map(_filter_triple, triples, options=options, pure=False)
        outcomes = client.gather(futures)
    else:
        workers = processes or min(len(triples), os.cpu_count() or 1, _DEFAULT_PROCESSES)
        context = multiprocessing.get_context("spawn")
        with concurrent.futures.ProcessPoolExecutor(max_workers=workers, mp_context=context) as pool:
            outcomes = list(pool.map(_filter_triple, triples, [options] * len(triples)))
    return {name: reason for name, reason in outcomes if reason is not None}
