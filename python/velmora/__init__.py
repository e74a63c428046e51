"""GPU guided upsampling of numpy images.

Give it a full-size photo and a small guide (typically a low-resolution edited
copy of the photo); it carries the guide's look to the full resolution while
keeping the photo's edges. The filter runs on the GPU through its own headless
OpenGL ES context.

    import velmora
    out = velmora.guided_upsample(photo, small_edit)          # one image
    with velmora.Session() as session:                        # a stream of frames
        for frame, edit in frames:
            session.filter(frame, edit, out=result)

Images are numpy arrays of dtype uint8 and shape (height, width, 3) for RGB or
(height, width, 4) for RGBA, any strides. model="per_channel" fits each
output channel from the same input channel; model="color" fits each from all
three (the spellings "per-channel" and "colour" work too; DEFAULT_MODEL is the
one a call fits when it names none), which carries the looks that mix channels (black and white,
saturation, hue, film looks). Either way BGR(A) arrays in and out work as
well when the input and the guide share the order. Alpha never enters the filter: an RGBA result keeps
the input's alpha (255 when the input has none).

The GIL is released while the GPU works. Failures of the library raise a
subclass of velmora.Error; a wrong dtype, shape or a guide larger than the
input raises TypeError or ValueError before any GPU work. Nothing is printed:
importing velmora turns the library's records off unless the process chose a
log level before, and set_log_level chooses which are written to stderr.
"""

from typing import NamedTuple

__all__ = [
    "DEFAULT_MODEL",
    "BadHandleError",
    "ContextError",
    "Error",
    "FilterError",
    "GpuInfo",
    "InvalidArgumentError",
    "Session",
    "WrongThreadError",
    "Yuv420",
    "gpu_info",
    "guided_upsample",
    "set_log_level",
    "version",
]


class Error(RuntimeError):
    """A call into the library failed.

    status: the library's status code (negative), or None where the library
        gives none (gpu_info's ContextError).
    last_error: the library's text for the failure (guideFilterGpuLastError),
        naming the argument or step; "" when it gave none.
    """

    def __init__(self, message: str, status: "int | None" = None, last_error: str = "") -> None:
        super().__init__(message)
        self.status = status
        self.last_error = last_error


class InvalidArgumentError(Error, ValueError):
    """The library refused an argument (status -16), e.g. a negative eps."""


class ContextError(Error):
    """No OpenGL ES context could be made (statuses -4 to -10, one per EGL step)."""


class FilterError(Error):
    """The filter pipeline failed (status -11); an output array keeps its contents."""


class WrongThreadError(Error):
    """A Session was used from a thread other than the one that created it (status -14)."""


class BadHandleError(Error):
    """The Session is closed (status -15)."""


_ERROR_CLASSES = {
    -16: "InvalidArgumentError",
    -15: "BadHandleError",
    -14: "WrongThreadError",
    -13: "FilterError",
    -12: "FilterError",
    -11: "FilterError",
}


def _error_class_name(status: int) -> str:
    """The Error subclass that stands for a status, by name (read by the native part)."""
    if -10 <= status <= -4:
        return "ContextError"
    return _ERROR_CLASSES.get(status, "Error")


from ._velmora import DEFAULT_MODEL, Session, guided_upsample  # noqa: E402
from . import _velmora  # noqa: E402


class GpuInfo(NamedTuple):
    """What gpu_info() found."""

    renderer: str
    """GL_RENDERER, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)"."""
    vendor: str
    """GL_VENDOR."""
    version: str
    """GL_VERSION."""
    gpu_class: str
    """"Adreno", "Arm" or "other": the class that chooses the default eps."""
    default_eps: float
    """The per-channel model's eps when none is given (30 on Arm GPUs, else 1; the colour
    model's is 1 on every GPU)."""
    max_texture_size: int
    """GL_MAX_TEXTURE_SIZE: the largest side of an image the GPU takes."""
    egl_display: str
    """The EGL display the context was made on: "default", or, where EGL's
    default display does not initialise (a headless machine with no window
    system), the headless one taken instead: "device" (a GPU's EGL device),
    "software device" or "surfaceless" (Mesa's platforms)."""


class Yuv420:
    """A camera's YUV 4:2:0 frame as numpy planes, taken wherever an image is
    (input, guide, or ``out=`` of Session.filter): ``y`` of shape (height,
    width), ``u`` and ``v`` of ((height + 1) // 2, (width + 1) // 2), uint8, each
    read with its own strides (U and V with the same ones). ``color_space`` is
    "bt601", "bt709" or "bt2020", ``range`` "limited" or "full". A result for a
    Yuv420 input without ``out=`` is RGB."""

    _COLOR_SPACES = {"bt601": 0, "bt709": 1, "bt2020": 2}
    _RANGES = {"limited": 0, "full": 1}

    def __init__(self, y, u, v, *, color_space="bt601", range="limited"):  # noqa: A002
        import numpy as np

        planes = []
        for name, plane in (("y", y), ("u", u), ("v", v)):
            if not isinstance(plane, np.ndarray) or plane.dtype != np.uint8 or plane.ndim != 2:
                raise TypeError(f"Yuv420 {name} must be a 2-D numpy array of dtype uint8")
            planes.append(plane)
        y, u, v = planes
        height, width = y.shape
        chroma = ((height + 1) // 2, (width + 1) // 2)
        if height < 1 or width < 1:
            raise ValueError("Yuv420 y is empty")
        if u.shape != chroma or v.shape != chroma:
            raise ValueError(f"Yuv420 u and v must have shape {chroma} for y of {y.shape}, "
                             f"not {u.shape} and {v.shape}")
        if u.strides != v.strides:
            raise ValueError("Yuv420 u and v must have the same strides")
        if color_space not in self._COLOR_SPACES:
            raise ValueError(f'color_space must be "bt601", "bt709" or "bt2020", not {color_space!r}')
        if range not in self._RANGES:
            raise ValueError(f'range must be "limited" or "full", not {range!r}')
        self.y, self.u, self.v = y, u, v
        self.color_space, self.range = color_space, range

    @classmethod
    def nv12(cls, y, uv, **kwargs):
        """A frame whose chroma is one (height/2, width/2, 2) array, U first."""
        return cls(y, uv[..., 0], uv[..., 1], **kwargs)

    @classmethod
    def nv21(cls, y, vu, **kwargs):
        """A frame whose chroma is one (height/2, width/2, 2) array, V first."""
        return cls(y, vu[..., 1], vu[..., 0], **kwargs)

    @property
    def shape(self):
        """(height, width) of the frame."""
        return self.y.shape

    def _yuv420_planes(self):
        # Read by the native part.
        return (self.y, self.u, self.v, self._COLOR_SPACES[self.color_space],
                self._RANGES[self.range])


def version() -> str:
    """The library's version, e.g. "1.0.0.1"."""
    return _velmora.version()


_LOG_LEVELS = {"debug": 1, "warning": 3, "error": 4, "off": 5}


# A Python caller has each failure as an exception with its text; the library,
# which writes every record from its start, stays silent until asked.
if _velmora.get_log_level() == _LOG_LEVELS["debug"]:
    _velmora.set_log_level(_LOG_LEVELS["off"])


def set_log_level(level: "int | str") -> int:
    """Sets which of the library's records are written; returns the level before.

    level: "debug" (every record, where the library starts), "warning",
        "error" or "off" (no record at all: refused arguments still raise, with
        their text in last_error), or the library's number for one of them
        (1, 3, 4, 5). The level is the process's, shared with C and C++ hosts.
    """
    if isinstance(level, str):
        if level not in _LOG_LEVELS:
            raise ValueError(f"log level must be one of {', '.join(_LOG_LEVELS)}, not {level!r}")
        level = _LOG_LEVELS[level]
    elif not isinstance(level, int) or isinstance(level, bool):
        raise TypeError(f"log level must be a name or an int, not {type(level).__name__}")
    return _velmora.set_log_level(level)


def gpu_info() -> GpuInfo:
    """Brings up the library's OpenGL ES runtime once and says what it got.

    A context of the library's own is made current on the calling thread and
    released before returning, with the caller's binding (if any) current
    again. Raises ContextError when none could be made.
    """
    return GpuInfo(**_velmora.gpu_info())
