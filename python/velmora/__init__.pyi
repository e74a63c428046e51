from types import TracebackType
from typing import Literal, NamedTuple

import numpy as np
import numpy.typing as npt

# uint8 arrays of shape (height, width, 3) or (height, width, 4); maps and
# grey photos (height, width) or (height, width, 1) of uint8, uint16,
# float16 or float32.
_Image = npt.NDArray[np.uint8] | npt.NDArray[np.uint16] | npt.NDArray[np.float16] | npt.NDArray[np.float32]

class Error(RuntimeError):
    status: int | None
    last_error: str
    def __init__(self, message: str, status: int | None = ..., last_error: str = ...) -> None: ...

class InvalidArgumentError(Error, ValueError): ...
class ContextError(Error): ...
class FilterError(Error): ...
class WrongThreadError(Error): ...
class BadHandleError(Error): ...

class GpuInfo(NamedTuple):
    renderer: str
    vendor: str
    version: str
    gpu_class: str
    default_eps: float
    max_texture_size: int
    egl_display: str

def version() -> str: ...
def gpu_info() -> GpuInfo: ...
def set_log_level(level: int | str) -> int: ...

class Yuv420:
    y: npt.NDArray[np.uint8]
    u: npt.NDArray[np.uint8]
    v: npt.NDArray[np.uint8]
    color_space: Literal["bt601", "bt709", "bt2020"]
    range: Literal["limited", "full"]
    def __init__(
        self,
        y: npt.NDArray[np.uint8],
        u: npt.NDArray[np.uint8],
        v: npt.NDArray[np.uint8],
        *,
        color_space: Literal["bt601", "bt709", "bt2020"] = "bt601",
        range: Literal["limited", "full"] = "limited",
    ) -> None: ...
    @classmethod
    def nv12(cls, y: npt.NDArray[np.uint8], uv: npt.NDArray[np.uint8], **kwargs: str) -> "Yuv420": ...
    @classmethod
    def nv21(cls, y: npt.NDArray[np.uint8], vu: npt.NDArray[np.uint8], **kwargs: str) -> "Yuv420": ...
    @property
    def shape(self) -> tuple[int, int]: ...

_Model = Literal["per_channel", "per-channel", "color", "colour"]

DEFAULT_MODEL: _Model

def guided_upsample(
    input: npt.ArrayLike | Yuv420,
    guide: npt.ArrayLike | Yuv420,
    eps: float | None = None,
    *,
    model: _Model = "per_channel",
    radius: int = 0,
) -> _Image: ...

class Session:
    def __init__(self) -> None: ...
    def filter(
        self,
        input: npt.ArrayLike | Yuv420,
        guide: npt.ArrayLike | Yuv420,
        eps: float | None = None,
        out: _Image | Yuv420 | None = None,
        *,
        model: _Model = "per_channel",
        radius: int = 0,
    ) -> _Image | Yuv420: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    def __enter__(self) -> "Session": ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        traceback: TracebackType | None,
    ) -> None: ...
