// doc.render(): qhost's render of a document's frames, into files or into NumPy arrays.
//
// The render runs on a thread of its own while the calling thread, without the GIL, waits for
// its frames: the script's progress callback runs there between frames, and Ctrl-C is seen there
// (Python handles signals on the main thread only) and stops the render at its next picture row,
// as `qhost render` stops. KeyboardInterrupt is raised once the render has cleaned up, with the
// frames finished before it complete.
#include "render.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "api_multipass.h"
#include "core/kit_file_moves.h"
#include "qhost_py.h"

namespace qhost_py {

namespace {

// A picture or layer copied out of the render, channels interleaved.
struct Pixels {
    std::string name;
    Int32 width = 0, height = 0, channels = 0;
    std::vector<float> values;
};

struct FrameDone {
    Int32 number = 0;
    std::vector<std::string> files;
    double seconds = 0;
    std::optional<Pixels> picture;
    std::vector<Pixels> passes;
};

Pixels Copy(const BaseBitmap& bmp, std::string name, bool alpha) {
    Pixels p{std::move(name), bmp.GetBw(), bmp.GetBh(), alpha ? 4 : 3, {}};
    p.values.resize(static_cast<size_t>(p.width) * p.height * p.channels);
    float* out = p.values.data();
    for (Int32 y = 0; y < p.height; ++y)
        for (Int32 x = 0; x < p.width; ++x) {
            const Vector c = bmp.GetPixelColor(x, y);
            *out++ = static_cast<float>(c.x);
            *out++ = static_cast<float>(c.y);
            *out++ = static_cast<float>(c.z);
            if (alpha) *out++ = static_cast<float>(bmp.GetAlpha(x, y));
        }
    return p;
}

py::array_t<float> ToArray(const Pixels& p) {
    py::array_t<float> a({p.height, p.width, p.channels});
    std::copy(p.values.begin(), p.values.end(), a.mutable_data());
    return a;
}

// What the render thread hands the waiting script.
struct Exchange {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<FrameDone> frames;
    bool finished = false;
    bool ok = false;
    std::string why;
};

struct Frame {
    Int32 number;
    py::list files;
    double seconds;
    py::object picture;
    py::dict passes;
};

struct Result {
    py::list frames;
    py::list files;
};

bool ReadFrames(const py::object& frames, kit::RenderOptions* o) {
    if (frames.is_none()) return true;
    o->has_frames = true;
    if (py::isinstance<py::int_>(frames)) {
        o->first_frame = o->last_frame = frames.cast<Int32>();
        return true;
    }
    if (py::isinstance(frames, py::module_::import("builtins").attr("range"))) {
        const Int64 start = frames.attr("start").cast<Int64>();
        const Int64 step = frames.attr("step").cast<Int64>();
        if (step < 1) RaiseValueError("frames: a range of frames counts upwards (step 1 or more)");
        if (py::len(frames) == 0) RaiseValueError("frames: the range holds no frame");
        const Int64 last = start + (static_cast<Int64>(py::len(frames)) - 1) * step;
        if (start < INT32_MIN || last > INT32_MAX)
            RaiseValueError("frames: beyond the frame numbers");
        o->first_frame = static_cast<Int32>(start);
        o->last_frame = static_cast<Int32>(last);
        o->frame_step = static_cast<Int32>(step);
        return true;
    }
    std::string why;
    kit::FrameRange range;
    if (!kit::ParseFrameRange(py::str(frames).cast<std::string>(), &range, &why))
        RaiseValueError("frames: " + why);
    o->first_frame = range.first;
    o->last_frame = range.last;
    o->frame_step = range.step;
    return true;
}

Frame ToFrame(FrameDone& f) {
    static const py::handle path_type =
        py::object(py::module_::import("pathlib").attr("Path")).release();
    Frame out{f.number, py::list(), f.seconds, py::none(), py::dict()};
    for (const std::string& file : f.files) out.files.append(path_type(file));
    if (f.picture) out.picture = ToArray(*f.picture);
    for (const Pixels& p : f.passes) out.passes[py::str(p.name)] = ToArray(p);
    return out;
}

// The render's options from render()'s arguments; a bad one raises ValueError.
kit::RenderOptions ReadOptions(const py::object& frames,
                               const std::optional<std::pair<Int32, Int32>>& size,
                               const py::object& out, Int32 threads, bool preview,
                               bool skip_existing, const std::optional<std::string>& name,
                               bool write_failed_frames) {
    kit::RenderOptions options;
    ReadFrames(frames, &options);
    if (size) {
        if (size->first < 1 || size->second < 1)
            RaiseValueError("size: a picture is at least 1 x 1 pixels");
        options.width = size->first;
        options.height = size->second;
    }
    if (threads < 0 || threads > 1024)
        RaiseValueError("threads: from 0 (every core) to 1024, not " + std::to_string(threads));
    options.threads = threads;
    if (preview) options.flags = RENDERFLAGS_PREVIEWRENDER;
    options.skip_existing = skip_existing;
    options.write_failed_frames = write_failed_frames;
    options.progress = false;
    if (name) options.name = String(*name);
    const bool in_memory = out.is_none();
    if (!in_memory)
        options.output = Filename(String(py::str(py::module_::import("os").attr("fspath")(out))));
    options.write_files = !in_memory;
    return options;
}

// Takes the render thread's frames as they come, until it has finished, calling progress with
// each until something is raised. Ctrl-C, or an exception of the callback, sets stop and is raised
// once the render thread has finished, so that the frames finished before it are complete.
Result WaitForFrames(Exchange& ex, std::atomic<bool>& stop, const py::object& progress) {
    Result result;
    std::optional<py::error_already_set> raised;  // Ctrl-C, or the callback's exception
    for (;;) {
        std::deque<FrameDone> ready;
        bool finished = false;
        {
            py::gil_scoped_release free_gil;
            std::unique_lock<std::mutex> hold(ex.lock);
            ex.changed.wait_for(hold, std::chrono::milliseconds(50),
                                [&] { return ex.finished || !ex.frames.empty(); });
            ready.swap(ex.frames);
            finished = ex.finished;
        }
        for (FrameDone& f : ready) {
            try {
                Frame frame = ToFrame(f);
                for (const py::handle file : frame.files) result.files.append(file);
                result.frames.append(py::cast(std::move(frame)));
                if (!raised && !progress.is_none())
                    progress(result.frames[py::len(result.frames) - 1]);
            } catch (py::error_already_set& e) {
                if (!raised) raised.emplace(std::move(e));
                stop = true;
            }
        }
        if (finished) break;
        if (!raised && PyErr_CheckSignals() != 0) {
            raised.emplace();
            stop = true;
        }
    }
    if (raised) throw std::move(*raised);
    return result;
}

Result Render(Document& d, const py::object& frames,
              const std::optional<std::pair<Int32, Int32>>& size, const py::object& out,
              Int32 threads, bool preview, bool skip_existing,
              const std::optional<std::string>& name, const py::object& progress, bool pictures,
              bool write_failed_frames) {
    d.state->Doc();
    kit::RenderOptions options =
        ReadOptions(frames, size, out, threads, preview, skip_existing, name, write_failed_frames);
    const bool in_memory = out.is_none();

    Exchange ex;
    std::atomic<bool> stop{false};
    options.stop = &stop;
    auto started = std::chrono::steady_clock::now();
    std::optional<FrameDone> pending;  // the frame whose pixels were read, before its files
    options.frame_image = [&](Int32 frame, const MultipassBitmap& image) {
        pending.emplace();
        pending->number = frame;
        if (!in_memory && !pictures) return;
        pending->picture = Copy(image, "RGB", image.HasAlpha());
        for (Int32 i = 0; i < image.GetLayerCount(); ++i) {
            const MultipassBitmap* layer = image.GetLayerNum(i);
            pending->passes.push_back(
                Copy(*layer, layer->GetParameter(MPBTYPE_NAME).GetString().GetStd(), false));
        }
    };
    options.frame_done = [&](Int32 frame, const std::vector<Filename>& files) {
        FrameDone f = pending && pending->number == frame ? std::move(*pending) : FrameDone{};
        pending.reset();
        f.number = frame;
        for (const Filename& file : files)
            f.files.push_back(kit::CurrentFileName(file).GetString().GetStd());
        const auto now = std::chrono::steady_clock::now();
        f.seconds = std::chrono::duration<double>(now - started).count();
        started = now;
        std::lock_guard<std::mutex> hold(ex.lock);
        ex.frames.push_back(std::move(f));
        ex.changed.notify_all();
    };

    Rendering() = true;
    struct Done {
        ~Done() { Rendering() = false; }
    } done;
    qhost::Session& session = d.state->session;
    std::thread worker([&] {
        std::string why;
        const bool ok = qhost::RenderSession(session, options, &why);
        std::lock_guard<std::mutex> hold(ex.lock);
        ex.ok = ok;
        ex.why = why;
        ex.finished = true;
        ex.changed.notify_all();
    });

    // Whatever ends this function (Ctrl-C may raise inside any call into Python) waits for the
    // render to stop first: the render thread uses this frame's variables.
    struct Joiner {
        std::thread& worker;
        std::atomic<bool>& stop;
        ~Joiner() {
            if (std::uncaught_exceptions() > 0) stop = true;
            py::gil_scoped_release free_gil;
            worker.join();
        }
    } joiner{worker, stop};

    Result result = WaitForFrames(ex, stop, progress);
    if (!ex.ok) RaiseRenderError(ex.why, py::cast(std::move(result)));
    return result;
}

}  // namespace

void BindRender(py::class_<Document>& document) {
    py::class_<Frame>(document, "Frame")
        .def_readonly("number", &Frame::number)
        .def_readonly("files", &Frame::files)
        .def_readonly("seconds", &Frame::seconds)
        .def_readonly("picture", &Frame::picture)
        .def_readonly("passes", &Frame::passes)
        .def("__repr__", [](const Frame& f) {
            return "<qhost.Frame " + std::to_string(f.number) + ", " +
                   std::to_string(py::len(f.files)) + " files>";
        });
    py::class_<Result>(document, "RenderResult")
        .def_readonly("frames", &Result::frames)
        .def_readonly("files", &Result::files);
    document.def("render", Render, py::arg("frames") = py::none(), py::arg("size") = py::none(),
                 py::arg("out") = py::none(), py::arg("threads") = 0, py::arg("preview") = false,
                 py::arg("skip_existing") = false, py::arg("name") = py::none(),
                 py::arg("progress") = py::none(), py::arg("pictures") = true,
                 py::arg("write_failed_frames") = false);
}

}  // namespace qhost_py
