// velmora._velmora: numpy arrays through the extended C interface. The Python
// part of the package (velmora/__init__.py) holds the exception classes and
// the documented public names.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <GLES3/gl31.h>

#include <atomic>
#include <cfloat>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "algorithm/velmora_gpu_handle.h"
#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_log.h"
#include "algorithm/velmora_gpu_session.h"
#include "algorithm/velmora_gpu_session_drop.h"
#include "algorithm/velmora_guide_filter.h"
#include "algorithm/velmora_status.h"
#include "runtime/opengles/opengles_runtime.h"

namespace py = pybind11;

namespace {

// ---- errors ----------------------------------------------------------------

// The outcome of one C call, with its thread's last-error text read right
// after it (the text is per thread and lives until the thread's next call).
struct CallResult {
    int status;
    std::string lastError;
};

CallResult finished(int status) {
    return {status, status == GUIDE_FILTER_GPU_OK ? std::string() : guideFilterGpuLastError()};
}

// Raises velmora.<className>(message, status, last_error).
[[noreturn]] void raiseError(const char* className, const std::string& message,
                             py::object status, const std::string& lastError) {
    py::object type = py::module_::import("velmora").attr(className);
    py::object error = type(message, status, lastError);
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

// Raises the velmora.Error subclass of a failed C call's status.
[[noreturn]] void raiseStatus(const char* call, const CallResult& result) {
    py::object velmora = py::module_::import("velmora");
    std::string className = py::str(velmora.attr("_error_class_name")(result.status));
    // The library's text names its entry point and the argument or step.
    const std::string message = result.lastError.empty() ? std::string(call) + " returned " +
                                                                 std::to_string(result.status)
                                                           : result.lastError;
    raiseError(className.c_str(), message, py::int_(result.status), result.lastError);
}

void check(const char* call, const CallResult& result) {
    if (result.status != GUIDE_FILTER_GPU_OK) raiseStatus(call, result);
}

// Runs one C call without the GIL and reads its thread's last error.
template <typename Call>
CallResult withoutGil(Call&& call) {
    py::gil_scoped_release released;
    return finished(call());
}

// ---- arrays as images --------------------------------------------------------

// The channels of an array's pixels: its third axis, or 1 for a 2-D map.
ssize_t channelsOf(const py::array& array) { return array.ndim() == 3 ? array.shape(2) : 1; }

// The pixel format of an image array: uint8 (H, W, 3) RGB or (H, W, 4) RGBA;
// a map or grey image (H, W) or (H, W, 1) of uint8, uint16, float16 or
// float32. H and W at least 1 and within int.
int formatOf(const py::array& array, const char* name) {
    const char kind = array.dtype().kind();
    const ssize_t size = array.dtype().itemsize();
    const bool map = array.ndim() == 2 || (array.ndim() == 3 && array.shape(2) == 1);
    const bool bytes = kind == 'u' && size == 1;
    int format = -1;
    if (bytes)
        format = map ? int{GUIDE_FILTER_GPU_R8} : int{GUIDE_FILTER_GPU_RGB8};
    else if (map && kind == 'u' && size == 2)
        format = GUIDE_FILTER_GPU_R16;
    else if (map && kind == 'f' && (size == 2 || size == 4))
        format = size == 2 ? int{GUIDE_FILTER_GPU_R16F} : int{GUIDE_FILTER_GPU_R32F};
    else
        throw py::type_error(std::string(name) + " must have dtype uint8 (or, for a map, uint16, "
                             "float16 or float32), not " + std::string(py::str(array.dtype())));
    const bool colourOk = array.ndim() == 3 && (array.shape(2) == 3 || array.shape(2) == 4);
    if (!map && !colourOk)
        throw py::value_error(std::string(name) +
                              " must have shape (height, width, 3) or (height, width, 4), or for "
                              "a map (height, width) or (height, width, 1), not " +
                              std::string(py::str(array.attr("shape"))));
    if (format == GUIDE_FILTER_GPU_RGB8 && array.shape(2) == 4) format = GUIDE_FILTER_GPU_RGBA8;
    if (array.shape(0) < 1 || array.shape(1) < 1)
        throw py::value_error(std::string(name) + " is empty");
    if (array.shape(0) > INT_MAX || array.shape(1) > INT_MAX / (channelsOf(array) * size))
        throw py::value_error(std::string(name) + " is too large");
    return format;
}

void checkPixels(const py::array& array, const char* name) { formatOf(array, name); }

// Pixels and channels contiguous within a row and rows a positive int stride
// apart that leaves a whole row between them: the C interface takes such an
// array as it is. A dimension of length 1 may carry any stride.
bool takenAsItIs(const py::array& array) {
    const ssize_t item = array.dtype().itemsize();
    const ssize_t height = array.shape(0), width = array.shape(1), channels = channelsOf(array);
    const bool channelsTight = channels == 1 || array.strides(2) == item;
    const bool pixelsTight = width == 1 || array.strides(1) == channels * item;
    const bool rowsApart = height == 1 || (array.strides(0) >= width * channels * item &&
                                           array.strides(0) <= INT_MAX);
    return channelsTight && pixelsTight && rowsApart;
}

int maxTextureSide();

// A side the GPU cannot take is refused before the array is copied: the
// library would refuse it only after the copy, which a broadcast view can
// make gigabytes large.
void checkFitsTheGpu(const py::array& array, const char* name) {
    const int limit = maxTextureSide();  // 0: no context, the call itself will say so
    if (limit <= 0 || (array.shape(0) <= limit && array.shape(1) <= limit)) return;
    throw py::value_error(std::string(name) + " is " + std::to_string(array.shape(0)) + " x " +
                          std::to_string(array.shape(1)) + ", beyond this GPU's " +
                          "GL_MAX_TEXTURE_SIZE " + std::to_string(limit) + " a side");
}

// A frame over an array's pixels (or a velmora.Yuv420's planes), and the
// arrays that hold them (the caller's, or one C-ordered copy of an RGB array).
struct ImageArray {
    py::array array;            // the pixels, or the Y plane
    std::vector<py::array> chroma;  // a YUV frame's U and V
    GuideFilterGpuFrame frame{};
    ssize_t height() const { return frame.height; }
    ssize_t width() const { return frame.width; }
};

GuideFilterGpuFrame frameOf(void* data, int width, int height, int stride, int format) {
    GuideFilterGpuFrame frame{};
    frame.structSize = sizeof(GuideFilterGpuFrame);
    frame.width = width;
    frame.height = height;
    frame.pixelFormat = format;
    frame.planes[0] = {data, stride, 0};
    return frame;
}

ImageArray imageOf(py::array array, const char* name) {
    const int format = formatOf(array, name);
    if (!takenAsItIs(array)) {
        checkFitsTheGpu(array, name);
        array = py::array::ensure(array, py::array::c_style);
        if (!array) throw py::error_already_set();
    }
    const int width = static_cast<int>(array.shape(1));
    const ssize_t pixelBytes = channelsOf(array) * array.dtype().itemsize();
    const ssize_t stride = array.shape(0) == 1 ? width * pixelBytes : array.strides(0);
    ImageArray image;
    image.frame = frameOf(const_cast<void*>(array.data()), width, static_cast<int>(array.shape(0)),
                          static_cast<int>(stride), format);
    image.array = std::move(array);
    return image;
}

// The one-plane image of an RGB or RGBA frame.
GuideFilterGpuImage imageViewOf(const ImageArray& image) {
    const GuideFilterGpuFrame& f = image.frame;
    return {f.planes[0].data, f.width, f.height, f.planes[0].rowStride, f.pixelFormat};
}

// A velmora.Yuv420 (its planes checked by the class): the frame over its
// planes as they are, each with its own row and pixel stride.
bool isYuv420(const py::object& pixels) { return py::hasattr(pixels, "_yuv420_planes"); }

ImageArray yuvImageOf(const py::object& yuv) {
    const py::tuple planes = yuv.attr("_yuv420_planes")();
    ImageArray image;
    image.array = planes[0].cast<py::array>();
    image.chroma = {planes[1].cast<py::array>(), planes[2].cast<py::array>()};
    image.frame = frameOf(image.array.mutable_data(), static_cast<int>(image.array.shape(1)),
                          static_cast<int>(image.array.shape(0)),
                          static_cast<int>(image.array.strides(0)), GUIDE_FILTER_GPU_YUV420);
    image.frame.planes[0].pixelStride = static_cast<int>(image.array.strides(1));
    for (int p = 1; p < 3; ++p) {
        const py::array& plane = image.chroma[p - 1];
        image.frame.planes[p] = {const_cast<void*>(plane.data()),
                                 static_cast<int>(plane.strides(0)),
                                 static_cast<int>(plane.strides(1))};
    }
    image.frame.colorSpace = planes[3].cast<int>();
    image.frame.range = planes[4].cast<int>();
    return image;
}

// A picture argument: a velmora.Yuv420, or anything numpy can view as RGB
// or RGBA pixels (checked).
ImageArray pictureOf(const py::object& pixels, const char* name);

// The input and guide of one call, checked before any GPU work.
struct Request {
    ImageArray input;
    ImageArray guide;
    std::optional<GuideFilterGpuOptions> options;

    const GuideFilterGpuOptions* optionsOrNull() const {
        return options ? &*options : nullptr;
    }
    bool onePlane() const {
        return input.frame.pixelFormat != GUIDE_FILTER_GPU_YUV420 &&
               guide.frame.pixelFormat != GUIDE_FILTER_GPU_YUV420;
    }
};

// Anything numpy can view as an array (a PIL image, nested lists), as one.
py::array arrayOf(const py::object& pixels) {
    py::array array = py::array::ensure(pixels);
    if (!array) throw py::error_already_set();
    return array;
}

// None, or a number that a float holds: pybind11's own conversion error would
// print every argument, whole arrays included.
std::optional<float> epsOf(const py::object& eps) {
    if (eps.is_none()) return std::nullopt;
    const bool number = !py::isinstance<py::str>(eps) && !py::isinstance<py::bytes>(eps) &&
                        !py::isinstance<py::array>(eps) && PyNumber_Check(eps.ptr());
    PyObject* value = number ? PyNumber_Float(eps.ptr()) : nullptr;
    if (value == nullptr) {
        PyErr_Clear();
        throw py::type_error("eps must be a number or None, not " +
                             std::string(py::str(py::type::handle_of(eps).attr("__name__"))));
    }
    const double converted = PyFloat_AsDouble(value);
    Py_DECREF(value);
    if (std::isfinite(converted) && std::fabs(converted) > FLT_MAX) {
        char text[96];
        std::snprintf(text, sizeof text, "eps %g is beyond the largest float, %g", converted,
                      static_cast<double>(FLT_MAX));
        throw py::value_error(text);
    }
    return static_cast<float>(converted);  // NaN, infinities, negatives: the library's to refuse
}

// What the filter's keywords ask: eps (None: the model's default), the model
// by name, its box radius (0: the model's default window) and the bilateral
// grid's cell, bins and smoothness (0: its defaults).
struct FilterKeywords {
    py::object eps;
    std::string model;
    int radius;
    int gridCell;
    int gridBins;
    float smoothness;
};

// The model of a call that names none (velmora.DEFAULT_MODEL), the one the
// command-line tool and the Java binding fit too; the C interface's own
// default stays per-channel.
constexpr const char* kDefaultModel = "color";

// Either spelling of a model, as the command-line tool and Java take them.
int modelOf(const std::string& name) {
    if (name == "per_channel" || name == "per-channel") return GUIDE_FILTER_GPU_MODEL_PER_CHANNEL;
    if (name == "color" || name == "colour") return GUIDE_FILTER_GPU_MODEL_COLOR;
    if (name == "bilateral_grid" || name == "bilateral-grid")
        return GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID;
    throw py::value_error("model must be \"per_channel\" (\"per-channel\"), \"color\" (\"colour\") or "
                          "\"bilateral_grid\" (\"bilateral-grid\"), not \"" +
                          name + "\"");
}

Request requestOf(const py::object& inputPixels, const py::object& guidePixels,
                  const FilterKeywords& keywords) {
    const std::optional<float> eps = epsOf(keywords.eps);
    ImageArray input = pictureOf(inputPixels, "input");
    ImageArray guide = pictureOf(guidePixels, "guide");
    // NOTE: the C interface takes such a guide (through its copy path); from
    // Python it is far more often the two arguments swapped, so it is refused.
    if (guide.height() > input.height() || guide.width() > input.width())
        throw py::value_error("guide (" + std::to_string(guide.height()) + " x " +
                              std::to_string(guide.width()) + ") is larger than input (" +
                              std::to_string(input.height()) + " x " +
                              std::to_string(input.width()) + ") in height or width");
    const int model = modelOf(keywords.model);
    Request request{std::move(input), std::move(guide), std::nullopt};
    request.options = GuideFilterGpuOptions{sizeof(GuideFilterGpuOptions), eps.value_or(0.0f),
                                            model,          keywords.radius,
                                            keywords.gridCell, keywords.gridBins,
                                            keywords.smoothness};
    return request;
}

// A new C-ordered H x W x channels array.
py::array newImage(ssize_t height, ssize_t width, ssize_t channels) {
    return py::array_t<uint8_t>({height, width, channels});
}

ImageArray pictureOf(const py::object& pixels, const char* name) {
    if (isYuv420(pixels)) return yuvImageOf(pixels);
    return imageOf(arrayOf(pixels), name);
}

bool isMap(const ImageArray& image) {
    const int f = image.frame.pixelFormat;
    return f == GUIDE_FILTER_GPU_R8 || f == GUIDE_FILTER_GPU_R16 || f == GUIDE_FILTER_GPU_R16F ||
           f == GUIDE_FILTER_GPU_R32F;
}

// A new result for `input` and `guide`: a map's like the guide (its dtype and
// shape, at the input's height and width); a colour one uint8 with the
// input's channels (3 for a grey input or a YUV frame).
py::array newResult(const ImageArray& input, const ImageArray& guide) {
    if (isMap(guide)) {
        std::vector<ssize_t> shape = {input.height(), input.width()};
        if (guide.array.ndim() == 3) shape.push_back(1);
        return py::array(guide.array.dtype(), shape);
    }
    return newImage(input.height(), input.width(),
                    input.frame.pixelFormat == GUIDE_FILTER_GPU_RGBA8 ? 4 : 3);
}

// ---- one-shot filter -----------------------------------------------------------

py::array guidedUpsample(const py::object& inputPixels, const py::object& guidePixels,
                         const py::object& eps, const std::string& model, int radius,
                         int gridCell, int gridBins, float smoothness) {
    const Request request =
        requestOf(inputPixels, guidePixels, {eps, model, radius, gridCell, gridBins, smoothness});
    ImageArray output = imageOf(newResult(request.input, request.guide), "output");
    // Images of one plane go through guideFilterGpuEx, whose texts callers know.
    if (request.onePlane()) {
        const GuideFilterGpuImage in = imageViewOf(request.input), small = imageViewOf(request.guide),
                                  out = imageViewOf(output);
        check("guideFilterGpuEx", withoutGil([&] {
                  return guideFilterGpuEx(&in, &small, &out, request.optionsOrNull());
              }));
        return output.array;
    }
    check("guideFilterGpuFrameEx", withoutGil([&] {
              return guideFilterGpuFrameEx(&request.input.frame, &request.guide.frame,
                                           &output.frame, request.optionsOrNull());
          }));
    return output.array;
}

// ---- session ---------------------------------------------------------------------

// A caller's array to write a result into: uint8, the input's height and
// width, 3 or 4 channels, writable.
void checkOut(const py::object& out, const ImageArray& input) {
    if (isYuv420(out)) {
        const ImageArray yuv = yuvImageOf(out);
        if (yuv.height() != input.height() || yuv.width() != input.width())
            throw py::value_error("out must have the input's height and width");
        if (!yuv.array.writeable() || !yuv.chroma[0].writeable() || !yuv.chroma[1].writeable())
            throw py::value_error("out is read-only");
        return;
    }
    if (!py::isinstance<py::array>(out))
        throw py::type_error("out must be a numpy.ndarray or a velmora.Yuv420");
    const py::array array = py::reinterpret_borrow<py::array>(out);
    checkPixels(array, "out");
    if (array.shape(0) != input.height() || array.shape(1) != input.width())
        throw py::value_error("out must have the input's height and width");
    if (!array.writeable()) throw py::value_error("out is read-only");
}

class Session {
public:
    Session() : ownerThread(py::module_::import("threading").attr("current_thread")()) {
        check("guideFilterGpuSessionCreate",
              withoutGil([&] { return guideFilterGpuSessionCreate(&handle); }));
    }

    // Frees the session here on its own thread or once that thread has ended,
    // else leaves it to that thread, which frees it as it ends. Python's join()
    // returns before the thread's exit hooks have run, so a session dropped
    // right after it may be one of those left.
    ~Session() { drop(); }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    py::object filter(const py::object& inputPixels, const py::object& guidePixels,
                     const py::object& eps, const py::object& out, const std::string& model,
                     int radius, int gridCell, int gridBins, float smoothness) {
        // Said here: the C interface knows only that the handle is not one of its own.
        if (closed())
            raiseError("BadHandleError", "velmora.Session is closed",
                       py::int_(GUIDE_FILTER_GPU_SESSION_BAD_HANDLE), "");
        const Request request = requestOf(inputPixels, guidePixels,
                                          {eps, model, radius, gridCell, gridBins, smoothness});
        const ImageArray& input = request.input;
        if (!out.is_none()) checkOut(out, input);
        if (!out.is_none() && isYuv420(out)) {
            ImageArray output = yuvImageOf(out);  // planes written where they are
            processFrame(request, output);
            return out;
        }
        const py::array target = out.is_none() ? newResult(input, request.guide)
                                               : py::reinterpret_borrow<py::array>(out);
        // An out the C interface cannot write as it is gets the result through a copy.
        const bool direct = takenAsItIs(target);
        ImageArray output = imageOf(
            direct ? target
                   : py::array(target.dtype(), std::vector<ssize_t>(target.shape(),
                                                                    target.shape() + target.ndim())),
            "out");
        processFrame(request, output);
        if (!direct) target[py::ellipsis()] = output.array;
        return target;
    }

    // A closed session refuses its frames with BadHandleError, as the C
    // interface does for a destroyed handle. Once its thread has ended as
    // join() sees it, any thread closes it, as the C interface closes an
    // orphan, though that thread's exit hooks may still be running (they then
    // free it).
    void close() {
        if (!ownerThreadRuns()) {
            py::gil_scoped_release released;
            drop();
            return;
        }
        check("guideFilterGpuSessionDestroy", withoutGil([&] { return destroy(); }));
    }

    bool closed() {
        std::lock_guard<std::mutex> lock(mutex);
        return handle == nullptr;
    }

private:
    void processFrame(const Request& request, ImageArray& output) {
        if (request.onePlane() && output.frame.pixelFormat != GUIDE_FILTER_GPU_YUV420) {
            const GuideFilterGpuImage in = imageViewOf(request.input),
                                      small = imageViewOf(request.guide), out = imageViewOf(output);
            check("guideFilterGpuSessionProcessEx", withoutGil([&] {
                      std::lock_guard<std::mutex> lock(mutex);
                      return guideFilterGpuSessionProcessEx(handle, &in, &small, &out,
                                                            request.optionsOrNull());
                  }));
            return;
        }
        check("guideFilterGpuSessionProcessFrame", withoutGil([&] {
                  std::lock_guard<std::mutex> lock(mutex);
                  return guideFilterGpuSessionProcessFrame(handle, &request.input.frame,
                                                           &request.guide.frame, &output.frame,
                                                           request.optionsOrNull());
              }));
    }

    bool ownerThreadRuns() {
        const py::object thread = ownerThread();
        return !thread.is_none() && thread.attr("is_alive")().cast<bool>();
    }

    void drop() {
        std::lock_guard<std::mutex> lock(mutex);
        if (handle == nullptr) return;
        velmora::dropSession(handle);
        handle = nullptr;
    }

    // 0 also when already closed; the wrong thread's status leaves it open.
    int destroy() {
        std::lock_guard<std::mutex> lock(mutex);
        if (handle == nullptr) return GUIDE_FILTER_GPU_OK;
        const int status = guideFilterGpuSessionDestroy(handle);
        if (status == GUIDE_FILTER_GPU_OK) handle = nullptr;
        return status;
    }

    // Keeps close() on one thread from freeing the handle under a frame that
    // another thread is handing to the C interface.
    std::mutex mutex;
    GuideFilterGpuSession* handle = nullptr;
    // The threading.Thread that created it, not kept alive by the session (a
    // thread object gone is a thread ended).
    py::weakref ownerThread;
};

// ---- information -------------------------------------------------------------------

struct GpuDescription {
    bool available = false;
    std::string renderer, vendor, version, gpuClass, eglDisplay;
    float defaultEps = 0.0f;
    int maxTextureSize = 0;
};

std::string glText(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : "";
}

const char* gpuClassOf(velmora::OpenGLESRuntime& runtime) {
    if (runtime.isAdrenoPlatform()) return "Adreno";
    if (runtime.isArmPlatform()) return "Arm";
    return "other";
}

// The library's runtime brings a context of its own up on this thread; its
// release() takes it down and makes the caller's binding current again.
GpuDescription describeGpu() {
    GpuDescription description;
    velmora::OpenGLESRuntime runtime(nullptr, EGPU_PRECISION_HIGH, true, false);
    if (runtime.isRuntimeAvaliable()) {
        description.available = true;
        description.renderer = glText(GL_RENDERER);
        description.vendor = glText(GL_VENDOR);
        description.version = glText(GL_VERSION);
        description.gpuClass = gpuClassOf(runtime);
        description.eglDisplay = runtime.getDisplayPlatform();
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &description.maxTextureSize);
        description.defaultEps = velmora::epsFor(runtime.isArmPlatform());
    }
    runtime.release();
    return description;
}

// The GPU's GL_MAX_TEXTURE_SIZE, asked once per process (a context of its own
// comes and goes for it); 0 while no context could be made.
int maxTextureSide() {
    static std::atomic<int> known{0};
    if (known.load() == 0) {
        py::gil_scoped_release released;
        known.store(describeGpu().maxTextureSize);
    }
    return known.load();
}

py::dict gpuInfo() {
    GpuDescription description;
    {
        py::gil_scoped_release released;
        description = describeGpu();
    }
    if (!description.available)
        raiseError("ContextError",
                   "no OpenGL ES context could be made (the library's records say which EGL "
                   "step failed)",
                   py::none(), "");
    py::dict info;
    info["renderer"] = description.renderer;
    info["vendor"] = description.vendor;
    info["version"] = description.version;
    info["gpu_class"] = description.gpuClass;
    info["default_eps"] = description.defaultEps;
    info["egl_display"] = description.eglDisplay;
    info["max_texture_size"] = description.maxTextureSize;
    return info;
}

const char* const GUIDED_UPSAMPLE_DOC = R"(Filters input with the smaller guide and returns the result.

input: uint8 array (H, W, 3) RGB or (H, W, 4) RGBA, any strides; or a grey
    photo (H, W) or (H, W, 1) of uint8, uint16, float16 or float32.
guide: uint8 array (h, w, 3) or (h, w, 4) with h <= H and w <= W; or a map
    (mask, matte, depth) (h, w) or (h, w, 1) of uint8, uint16, float16 or
    float32 (floats are not clamped: a depth in metres stays in metres).
eps: regularisation in 8-bit steps squared; None (or 0) for the model's
    default: for "per_channel" the GPU's (velmora.gpu_info().default_eps),
    for "color" 1 on every GPU. Larger values smooth more.
model: "per_channel" (each output channel from the same input channel,
    as guideFilterGpu), "color" (each from all three: carries black and
    white, saturation, hue and film looks) or "bilateral_grid" (a grid of
    colour transforms over position and luminance: carries tone curves
    too; reads neither eps nor radius); "per-channel", "colour" and
    "bilateral-grid" are taken too. Default: velmora.DEFAULT_MODEL.
radius: 0 for the model's default window, or 1..32 for a (2r+1) x (2r+1)
    box at the guide's size.
grid_cell, grid_bins, smoothness: the bilateral grid's cell side in guide
    pixels (4..64), luminance bins (4..32) and weight of the smoothness
    along x and y (above 0); 0 for 16, 8 and 1.

Returns a new uint8 array (H, W, channels of input, 3 for a grey one); an
RGBA result keeps the input's alpha. For a map guide, a new array of the
guide's dtype and shape at the input's height and width. Arrays whose pixels are contiguous within each row are
read in place; others are copied once. Each call brings up and tears down a
GPU context of its own; for many frames use velmora.Session.

Raises TypeError (dtype, an eps that is no number) or ValueError (shape,
guide larger than input, an eps beyond a float, a side beyond the GPU's
GL_MAX_TEXTURE_SIZE for an array that would be copied, an unknown model)
before any GPU work or copy, velmora.InvalidArgumentError for a radius
outside 0..32, and velmora.Error subclasses when the library fails.)";

const char* const SESSION_DOC = R"(A GPU context kept for a stream of frames.

Open it once, filter frame after frame (each gives the bytes of
guided_upsample with the same arguments, the per-channel model's default window
to within 1 step on at most 0.5 % of the values; up to 3 steps on at most
0.01 % where the guide has nothing to do with a hard-edged input), and close
it, best with `with`:

    with velmora.Session() as session:
        session.filter(frame, guide, out=result)

It belongs to the thread that created it: filter() from any other thread
raises velmora.WrongThreadError, and so does close() while that thread
runs, leaving it usable; once the thread has ended, any thread closes it. Any
number of Sessions may be open in a process, on any threads, each with a
context of its own; guided_upsample and gpu_info run beside them. In a
process forked while a Session was open (multiprocessing's "fork" start
method), its calls raise velmora.BadHandleError at once and new contexts
velmora.ContextError, saying why: start workers with "spawn" or
"forkserver", or create the Session in the worker.)";

const char* const FILTER_DOC = R"(Filters one frame; arguments as guided_upsample.

out: None for a new array, or a writable uint8 array (H, W, 3) or
    (H, W, 4) (for a map guide, an array of a map's dtype and shape) that
    receives the result (in place when its pixels are
    contiguous within each row) and is returned. A four-channel out gets the
    input's alpha, or 255 for an RGB input. After a failure out keeps its
    contents.

Raises velmora.WrongThreadError off the session's thread and
velmora.BadHandleError ("velmora.Session is closed") once it is closed.)";

const char* const CLOSE_DOC = R"(Frees the GPU context and every GPU object; nothing when already closed.

Raises velmora.WrongThreadError off the session's thread while that thread
runs (it stays open); once the thread has ended (join() returned), closes it
from any thread.)";

}  // namespace

PYBIND11_MODULE(_velmora, module) {
    module.doc() = "Native part of velmora; use the package velmora.";
    module.def("version", [] { return std::string(getGuideFilterVersion()); });
    module.def("gpu_info", &gpuInfo);
    module.attr("DEFAULT_MODEL") = kDefaultModel;
    module.def("get_log_level", [] { return guideFilterGpuGetLogLevel(); });
    module.def("set_log_level", [](int level) {
        const int previous = guideFilterGpuGetLogLevel();
        guideFilterGpuSetLogLevel(level);
        return previous;
    });
    module.def("guided_upsample", &guidedUpsample, py::arg("input"), py::arg("guide"),
               py::arg("eps") = py::none(), py::kw_only(), py::arg("model") = kDefaultModel,
               py::arg("radius") = 0, py::arg("grid_cell") = 0, py::arg("grid_bins") = 0,
               py::arg("smoothness") = 0.0f, GUIDED_UPSAMPLE_DOC);
    py::class_<Session>(module, "Session", SESSION_DOC)
        .def(py::init<>())
        .def("filter", &Session::filter, py::arg("input"), py::arg("guide"),
             py::arg("eps") = py::none(), py::arg("out") = py::none(), py::kw_only(),
             py::arg("model") = kDefaultModel, py::arg("radius") = 0, py::arg("grid_cell") = 0,
             py::arg("grid_bins") = 0, py::arg("smoothness") = 0.0f, FILTER_DOC)
        .def("close", &Session::close, CLOSE_DOC)
        .def_property_readonly("closed", &Session::closed, "True once close() has freed it.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Session& session, py::args) { session.close(); });
}
