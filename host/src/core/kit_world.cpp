// The world outside the document: console, recorded requests, input state, preferences and their
// file, threads and the host's lock, files and texture lookup.
#include "core/kit_world.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/kit_file_moves.h"
#include "core/kit_resource.h"
#include "core/kit_temp_file.h"

namespace kit {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The mutex guards all the other fields. It is not re-entrant, so code that holds it must not call
// a function that takes it again, such as GePrint or Verbose.
struct Console {
    std::mutex mutex;
    std::FILE* echo = nullptr;
    std::FILE* warnings = nullptr;
    std::string warning_prefix;
    bool verbose = false;
    std::vector<std::string> lines;
    std::vector<Request> requests;
    std::vector<Int32> held_keys;
};

// Made on first use, which C++ does once even when several threads arrive together, so printing
// works however early it starts.
Console& TheConsole() {
    static Console console;
    return console;
}

// Keeps the line and echoes it into the console's stream `stream`, when it has one; the
// warnings' stream puts its prefix before each line.
void ConsoleLine(const String& line, std::FILE* Console::*stream) {
    Console& c = TheConsole();
    std::lock_guard lock(c.mutex);
    try {
        c.lines.push_back(line.GetStd());
    } catch (const std::bad_alloc&) {
        // The line is still echoed.
    }
    // The stream is read through the member pointer under the lock, so SetConsoleEcho cannot swap
    // stream or prefix in the middle of a line, and lines from several threads do not mix.
    if (std::FILE* out = c.*stream) {
        if (stream == &Console::warnings) std::fputs(c.warning_prefix.c_str(), out);
        std::fwrite(line.GetCString(), 1, static_cast<std::size_t>(line.GetLength()), out);
        std::fputc('\n', out);
        // Flushed line by line, so what was printed is not left in the buffer if the process dies.
        std::fflush(out);
    }
}

// --- Preferences file ----------------------------------------------------------------------------

struct World {
    std::mutex mutex;
    // GetWorldContainerInstance hands out this object's address, so a reload assigns into it and
    // never puts another object in its place.
    BaseContainer container;
    // False makes the next use read the file; SetConfigDir sets it back to false.
    bool loaded = false;
    Filename config_override;
    // The file's text as it is on disk (that of an empty container when there is none), so
    // that a run that changed nothing writes nothing.
    std::string on_disk;
    // Kept outside the container, so Encode never sees these folders and no save writes them.
    std::vector<Filename> run_texture_folders;
};

World& TheWorld() {
    static World world;
    return world;
}

// Thrown for a problem this code finds itself. It does not derive from std::exception, so each try
// block that may see it needs a handler of its own. The reason is worded to fit into a warning.
struct Fault {
    std::string reason;
};

// Both written into the file and required when it is read: with another text here, existing files
// would count as corrupt and be moved aside.
constexpr std::string_view kFormat = "quiva_shaders preferences";

// Turns a container into JSON, calling itself for nested ones. A container with ID 0 that holds
// the integer 7 under ID 5 becomes {"entries":[{"id":5,"long":7}],"id":0}. The entries are a list
// and not an object keyed by ID, so their order survives the round trip.
Json Encode(const BaseContainer& bc) {
    Json entries = Json::array();
    for (Int32 i = 0; i < bc.GetCount(); ++i) {
        const GeData* d = bc.GetIndexData(i);
        Json e = {{"id", bc.GetIndexId(i)}};
        switch (d->GetType()) {
            case DA_LONG:
                e["long"] = d->GetLong();
                break;
            case DA_REAL:
                e["real"] = d->GetReal();
                break;
            case DA_VECTOR: {
                const Vector v = d->GetVector();
                e["vector"] = {v.x, v.y, v.z};
                break;
            }
            case DA_STRING:
                e["string"] = d->GetString().GetStd();
                break;
            case DA_FILENAME:
                e["filename"] = d->GetFilename().GetString().GetStd();
                break;
            case DA_CONTAINER:
                e["container"] = Encode(*d->GetContainer());
                break;
            // The continue belongs to the loop, not the switch, so the entry begun above is
            // dropped and not written without a value.
            default:
                // Links, addresses and custom data mean nothing in another run.
                continue;
        }
        entries.push_back(std::move(e));
    }
    return {{"id", bc.GetId()}, {"entries", std::move(entries)}};
}

// Accepts only JSON integers in the Int32 range: 3.0 is refused as a real, 2147483648 as one too
// large. The text in `what` opens the error message.
Int32 IntOf(const Json& v, const std::string& what) {
    if (!v.is_number_integer() || v.get<std::int64_t>() < INT32_MIN ||
        v.get<std::int64_t>() > INT32_MAX)
        throw Fault{what + " must be a 32-bit integer"};
    return static_cast<Int32>(v.get<std::int64_t>());
}

// The reverse of Encode. It fills bc as it reads, so a throw leaves bc half filled and callers
// should decode into a container they can discard. `where` grows with the nesting, so a message
// can read "world, entry 2, entry 1 id must be a 32-bit integer".
void Decode(const Json& j, BaseContainer& bc, const std::string& where) {
    if (!j.is_object() || !j.contains("entries") || !j["entries"].is_array())
        throw Fault{where + " must be an object with an \"entries\" list"};
    bc.SetId(j.contains("id") ? IntOf(j["id"], where + " id") : 0);
    Int32 n = 0;
    for (const Json& e : j["entries"]) {
        const std::string at = where + ", entry " + std::to_string(++n);
        // Exactly two keys means the ID and one value, so the order of the type tests below cannot
        // matter, and a key that none of them knows ends in the last branch.
        if (!e.is_object() || !e.contains("id") || e.size() != 2)
            throw Fault{at + " must hold \"id\" and one typed value"};
        const Int32 id = IntOf(e["id"], at + " id");
        if (e.contains("long")) {
            bc.SetData(id, GeData(IntOf(e["long"], at)));
        } else if (e.contains("real")) {
            // is_number also accepts integers, so a hand-written "real": 2 is read as 2.0.
            if (!e["real"].is_number()) throw Fault{at + " real must be a number"};
            bc.SetData(id, GeData(e["real"].get<Float>()));
        } else if (e.contains("vector")) {
            const Json& v = e["vector"];
            if (!v.is_array() || v.size() != 3 || !v[0].is_number() || !v[1].is_number() ||
                !v[2].is_number())
                throw Fault{at + " vector must be three numbers"};
            bc.SetData(id, GeData(Vector(v[0].get<Float>(), v[1].get<Float>(), v[2].get<Float>())));
        } else if (e.contains("string")) {
            if (!e["string"].is_string()) throw Fault{at + " string must be a text"};
            bc.SetData(id, GeData(String(e["string"].get<std::string>())));
        } else if (e.contains("filename")) {
            if (!e["filename"].is_string()) throw Fault{at + " filename must be a text"};
            bc.SetData(id, GeData(Filename(String(e["filename"].get<std::string>()))));
        } else if (e.contains("container")) {
            BaseContainer sub;
            Decode(e["container"], sub, at);
            bc.SetData(id, GeData(sub));
        } else {
            throw Fault{at + " has an unknown value type"};
        }
    }
}

std::string PathOf(const Filename& f) { return f.GetString().GetStd(); }

// Serves both as the file's content and as the measure of change, so equal containers must give
// equal text. The JSON library's default object sorts its keys, which keeps it so.
std::string PrefsText(const BaseContainer& bc) {
    const Json doc = {{"format", kFormat}, {"version", 1}, {"world", Encode(bc)}};
    return doc.dump(2) + "\n";
}

// The config dir and prefs file; called with the world's mutex held.
Filename ConfigDirOf(const World& w) {
    // An override is the config dir itself; no "quiva_shaders" is added below it.
    if (w.config_override.Content()) return w.config_override;
    // An empty or relative value is passed over and $HOME is tried. A value of /cfg gives
    // /cfg/quiva_shaders.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return Filename(String((fs::path(xdg) / "quiva_shaders").string()));
    if (const char* home = std::getenv("HOME"); home && *home)
        return Filename(String((fs::path(home) / ".config" / "quiva_shaders").string()));
    // An empty name stands for "no config dir". PrefsFileOf passes it on, LoadWorld then keeps the
    // empty container, and SaveWorld warns and fails.
    return Filename();
}

Filename PrefsFileOf(const World& w) {
    const Filename dir = ConfigDirOf(w);
    return dir.Content() ? dir + Filename("prefs.json") : Filename();
}

// Called with the world's mutex held.
void LoadWorld(World& w) {
    // Set before anything can fail, so a bad file is reported once and not again at each use.
    w.loaded = true;
    w.container = BaseContainer();
    // The baseline for a missing or rejected file: as long as the container stays empty,
    // SaveChangedWorldContainer creates no file.
    w.on_disk = PrefsText(w.container);
    const std::string path = PathOf(PrefsFileOf(w));
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return;
    std::string reason;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw Fault{"cannot be read"};
        std::ostringstream ss;
        ss << in.rdbuf();
        const Json doc = Json::parse(ss.str());
        // The object test comes first because value() throws on anything else. It also throws when
        // "format" is not a string; that lands in the std::exception handler below and counts as
        // corrupt too.
        if (!doc.is_object() || doc.value("format", std::string()) != kFormat ||
            !doc.contains("world"))
            throw Fault{"is not a preferences file"};
        // A missing version reads as 0 and is refused like any other number but 1.
        if (IntOf(doc.value("version", Json(0)), "version") != 1)
            throw Fault{"has an unknown version"};
        // Decoded into a local container, so a fault halfway through leaves the world container
        // empty and not partly filled.
        BaseContainer bc;
        Decode(doc["world"], bc, "world");
        w.container = std::move(bc);
        // The container encoded anew, not the bytes read: a file that differs only in spacing or
        // key order counts as unchanged and is not rewritten.
        w.on_disk = PrefsText(w.container);
        return;
    } catch (const Fault& f) {
        reason = f.reason;
    } catch (const Json::parse_error& e) {
        reason = JsonErrorText(e);
    } catch (const std::exception& e) {
        reason = e.what();
    }
    // The user's file is kept beside, not overwritten by the next save.
    const std::string aside = path + ".corrupt";
    // An earlier .corrupt file is replaced. The outcome stays in ec, and the warning names the new
    // place only if the move worked.
    fs::rename(path, aside, ec);
    // This takes the console's mutex while the world's is held. Code holding the console's mutex
    // must therefore never reach for the world's, or two threads could block each other.
    GePrintWarning(String(path + ": corrupt preferences (" + reason +
                          "); starting with empty preferences" +
                          (ec ? std::string() : ", the file was moved to " + aside)));
}

// Runs fn and answers what it answers, or false when it throws (out of memory): the functions
// that plug-ins call throw nothing.
template <class Fn>
bool Guarded(Fn fn) {
    try {
        return fn();
    } catch (...) {
        return false;
    }
}

// The system's words for what went wrong: ec's, else those for the error number `otherwise`.
std::string SystemReason(const std::error_code& ec, int otherwise) {
    // Covers calls that fail without setting an error code, such as a remove that found nothing:
    // with ec clear and ENOENT, the answer is the system's text for a missing file.
    return ec ? ec.message() : std::generic_category().message(otherwise);
}

// Follows symbolic links, so a dangling link does not exist. With isdir false, whatever is not a
// folder counts, and a path whose status cannot be read counts as missing.
bool Exists(const std::string& path, bool isdir) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) return false;
    return isdir ? fs::is_directory(st) : !fs::is_directory(st);
}

}  // namespace

// The streams are borrowed: nothing here closes them, so each must stay open while it is set. All
// three values change under one lock, so no line gets the new prefix on the old stream.
void SetConsoleEcho(std::FILE* out, std::FILE* warnings, const std::string& warning_prefix) {
    Console& c = TheConsole();
    std::lock_guard lock(c.mutex);
    c.echo = out;
    c.warnings = warnings;
    c.warning_prefix = warning_prefix;
}

void SetVerbose(bool verbose) {
    Console& c = TheConsole();
    std::lock_guard lock(c.mutex);
    c.verbose = verbose;
}

bool Verbose() {
    Console& c = TheConsole();
    std::lock_guard lock(c.mutex);
    return c.verbose;
}

void Detail(const std::string& line) {
    Console& c = TheConsole();
    std::lock_guard lock(c.mutex);
    // Reads the flag directly, since Verbose() would lock the mutex already held here.
    if (!c.verbose || !c.warnings) return;
    std::fprintf(c.warnings, "%s%s\n", c.warning_prefix.c_str(), line.c_str());
    std::fflush(c.warnings);
}

void SetRunTextureFolders(const std::vector<Filename>& folders) {
    World& w = TheWorld();
    std::lock_guard lock(w.mutex);
    w.run_texture_folders = folders;
}

// Answers a copy, so the caller can loop over it without the lock while another thread sets new
// folders.
std::vector<Filename> RunTextureFolders() {
    World& w = TheWorld();
    std::lock_guard lock(w.mutex);
    return w.run_texture_folders;
}

bool ConsoleEchoesToTerminal() {
    Console& c = TheConsole();
    std::lock_guard lock(c.mutex);
    // The null test must come first, as fileno needs a stream.
    return c.echo && isatty(fileno(c.echo)) != 0;
}

std::vector<std::string> ConsoleLines() {
    Console& c = TheConsole();
    std::lock_guard lock(c.mutex);
    return c.lines;
}

void ClearConsole() {
    Console& c = TheConsole();
    std::lock_guard lock(c.mutex);
    c.lines.clear();
}

void RecordRequest(const std::string& kind, const std::string& text) {
    Guarded([&] {
        {
            // The block releases the lock before GePrint, which takes the same mutex and would
            // otherwise hang this thread.
            Console& c = TheConsole();
            std::lock_guard lock(c.mutex);
            c.requests.push_back({kind, text});
        }
        GePrint(String("[" + kind + "] " + text));
        return true;
    });
}

std::vector<Request> Requests() {
    Console& c = TheConsole();
    std::lock_guard lock(c.mutex);
    return c.requests;
}

// The console lines printed for these requests stay in the capture until ClearConsole.
void ClearRequests() {
    Console& c = TheConsole();
    std::lock_guard lock(c.mutex);
    c.requests.clear();
}

void RecordEdit(const BaseList2D* node) {
    if (!node) return;
    const String& name = node->GetName();
    RecordRequest("edit",
                  name.Content() ? name.GetStd() : "type " + std::to_string(node->GetType()));
}

// Building the vector explicitly selects the other overload; passing the list on would call this
// one forever.
void SetHeldKeys(std::initializer_list<Int32> keys) { SetHeldKeys(std::vector<Int32>(keys)); }

// Replaces the whole set and does not add to it, so an empty list releases every key.
void SetHeldKeys(const std::vector<Int32>& keys) {
    Console& c = TheConsole();
    std::lock_guard lock(c.mutex);
    c.held_keys = keys;
}

// Nothing is read here. Changes not yet saved are lost at the next load, and until then a pointer
// got earlier still shows the old content. An empty dir goes back to the environment variables.
void SetConfigDir(const Filename& dir) {
    World& w = TheWorld();
    std::lock_guard lock(w.mutex);
    w.config_override = dir;
    w.loaded = false;
}

Filename ConfigDir() {
    World& w = TheWorld();
    std::lock_guard lock(w.mutex);
    return ConfigDirOf(w);
}

Filename PrefsFile() {
    World& w = TheWorld();
    std::lock_guard lock(w.mutex);
    return PrefsFileOf(w);
}

void ReloadWorldContainer() {
    World& w = TheWorld();
    std::lock_guard lock(w.mutex);
    LoadWorld(w);
}

namespace {

// Writes the container to the prefs file, or only when it differs from what the file holds.
bool SaveWorld(bool only_changed) {
    std::string text;
    Filename file;
    try {
        World& w = TheWorld();
        std::lock_guard lock(w.mutex);
        // Without this, a save before the first use would overwrite the user's file with an empty
        // container.
        if (!w.loaded) LoadWorld(w);
        text = PrefsText(w.container);
        // Comes before the file name is looked up, so with nothing changed the answer is true even
        // when there is no config dir.
        if (only_changed && text == w.on_disk) return true;
        file = PrefsFileOf(w);
    } catch (const std::exception& e) {
        // Reached, for example, when a string is not valid UTF-8, which the JSON library refuses
        // to write.
        GePrintWarning(String(std::string("preferences not saved: ") + e.what()));
        return false;
    }
    if (!file.Content()) {
        GePrintWarning(
            "preferences not saved: no configuration folder ($XDG_CONFIG_HOME and $HOME unset)");
        return false;
    }
    const fs::path path(PathOf(file));
    std::string reason;
    try {
        std::error_code ec;
        // A folder that already exists is not an error here.
        fs::create_directories(path.parent_path(), ec);
        if (ec) throw Fault{"cannot make its folder: " + ec.message()};
        // Written beside under a name of its own and renamed, so an interrupted save leaves the
        // old file whole, and processes saving at once (a farm's tasks) each replace it whole.
        TemporaryFile temp(file, ".prefs");
        if (temp.Failed()) throw Fault{temp.Error()};
        std::FILE* out = temp.Stream();
        if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size())
            throw Fault{"cannot be written"};
        std::string why;
        if (!temp.Commit(&why)) throw Fault{why};
        World& w = TheWorld();
        std::lock_guard lock(w.mutex);
        // Records the text that was written, not the container as it is now: a preference changed
        // during the write still differs and is saved next time.
        w.on_disk = std::move(text);
        return true;
    } catch (const Fault& f) {
        reason = f.reason;
    } catch (const std::exception& e) {
        reason = e.what();
    }
    GePrintWarning(String(path.string() + ": preferences not saved: " + reason));
    return false;
}

}  // namespace

bool SaveWorldContainer() { return SaveWorld(false); }

bool SaveChangedWorldContainer() { return SaveWorld(true); }

}  // namespace kit

// --- The plug-in interface ---------------------------------------------------------------------

void GePrint(const String& line) { kit::ConsoleLine(line, &kit::Console::echo); }

void GePrintWarning(const String& line) { kit::ConsoleLine(line, &kit::Console::warnings); }

void MessageDialog(const String& text) { kit::RecordRequest("message", text.GetStd()); }

void GeOpenHTML(const String& address) { kit::RecordRequest("open-html", address.GetStd()); }

bool ShowInFinder(const Filename& fn, bool open) {
    return kit::Guarded([&] {
        const std::string path = kit::PathOf(fn);
        // Each call answers for one kind of path, so both are needed to accept files as well as
        // folders. A missing path records nothing.
        if (!kit::Exists(path, false) && !kit::Exists(path, true)) return false;
        kit::RecordRequest(open ? "open" : "reveal", path);
        return true;
    });
}

bool ShowBitmap(const Filename& fn) {
    return kit::Guarded([&] {
        const std::string path = kit::PathOf(fn);
        if (!kit::Exists(path, false)) return false;
        kit::RecordRequest("show-bitmap", path);
        return true;
    });
}

// The return value tells whether the device is supported, not whether the key is down. After
// SetHeldKeys({KEY_SHIFT}), asking for KEY_SHIFT puts 1 into res and asking for KEY_CONTROL puts
// 0, and both calls answer true. For other devices res is left alone.
bool GetInputState(Int32 askdevice, Int32 askchannel, BaseContainer& res) {
    if (askdevice != BFM_INPUT_KEYBOARD) return false;
    bool held = false;
    {
        kit::Console& c = kit::TheConsole();
        std::lock_guard lock(c.mutex);
        held = std::find(c.held_keys.begin(), c.held_keys.end(), askchannel) != c.held_keys.end();
    }
    res.SetLong(BFM_INPUT_VALUE, held ? 1 : 0);
    return true;
}

// The pointer is to a static object and stays valid across reloads, though SetConfigDir and
// ReloadWorldContainer cause its content to be replaced.
BaseContainer* GetWorldContainerInstance() {
    kit::World& w = kit::TheWorld();
    std::lock_guard lock(w.mutex);
    if (!w.loaded) kit::LoadWorld(w);
    return &w.container;
}

UInt64 GeGetCurrentThreadId() { return static_cast<UInt64>(gettid()); }

// A plain (not re-entrant) mutex: a thread that must pass through a lock it holds keeps track of
// that itself, as the plug-in's file manager does with GeGetCurrentThreadId.
struct GeLock::Impl {
    std::mutex mutex;
};

GeLock::GeLock() : impl_(std::make_unique<Impl>()) {}
// Defaulted here and not in the class, because unique_ptr can only delete Impl where it is a
// complete type.
GeLock::~GeLock() = default;
void GeLock::Lock() { impl_->mutex.lock(); }
void GeLock::Unlock() { impl_->mutex.unlock(); }

// Looks at the path that WhereFileIs gives, as GeFKill and GeFRename do for their source, so the
// three agree on which file is meant.
bool GeFExist(const Filename& name, bool isdir) {
    return kit::Guarded([&] { return kit::Exists(kit::PathOf(kit::WhereFileIs(name)), isdir); });
}

// The word is 0 when free and 1 when held, so it must start at 0. A thread that locks it twice
// spins forever. Acquire here pairs with release in GeSpinUnlock, so the new holder sees all that
// the last one wrote.
void GeSpinLock(Int32* word) {
    std::atomic_ref<Int32> lock(*word);
    Int32 expected = 0;
    while (!lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
        // A failed exchange stores the value it saw in `expected`. Left at 1, the next try would
        // swap 1 for 1 and take a lock that another thread holds.
        expected = 0;
        std::this_thread::yield();
    }
}

void GeSpinUnlock(Int32* word) {
    std::atomic_ref<Int32>(*word).store(0, std::memory_order_release);
}

bool GeFKill(const Filename& name, Int32 flags) {
    return kit::Guarded([&] {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path path(kit::PathOf(kit::WhereFileIs(name)));
        // The inner function answers why the removal failed, with an empty text for success, so
        // each early return passes through the one NoteFileError call below.
        const std::string why = [&]() -> std::string {
            // Does not follow links: a link to a folder is treated as a file, and the link goes,
            // not the folder.
            const fs::file_status status = fs::symlink_status(path, ec);
            if (ec || !fs::exists(status)) return kit::SystemReason(ec, ENOENT);
            if (fs::is_directory(status)) {
                // The recursive flag is enough by itself for a folder. The error code is tested
                // besides the count because remove_all answers the largest unsigned number on
                // failure, which is also above 0.
                if (flags & GE_FKILL_RECURSIVE)
                    return fs::remove_all(path, ec) > 0 && !ec ? "" : kit::SystemReason(ec, ENOENT);
                if (!(flags & GE_FKILL_DIRECTORY)) return kit::SystemReason({}, EISDIR);
                // Removes only an empty folder; a full one fails with the system's reason.
                return fs::remove(path, ec) && !ec ? "" : kit::SystemReason(ec, ENOENT);
            }
            // A write-protected file is removable on this system anyway (the folder decides);
            // without the force flag the host leaves it alone.
            if (!(flags & GE_FKILL_FORCE) &&
                (fs::status(path, ec).permissions() & fs::perms::owner_write) == fs::perms::none)
                return "the file is write-protected";
            if (!fs::remove(path, ec) || ec) return kit::SystemReason(ec, ENOENT);
            // Done only once the file is gone, so a failed removal leaves these records as they
            // were.
            kit::ForgetFileInFlight(name);
            kit::NoteFileDeleted(name);
            return "";
        }();
        kit::NoteFileError(why);
        return why.empty();
    });
}

// A file in flight is renamed from where it lies. No file takes the name of one in flight: that
// one gets its name when its frame closes, and would replace it.
bool GeFRename(const Filename& from, const Filename& to) {
    return kit::Guarded([&] {
        std::error_code ec;
        const std::string src = kit::PathOf(kit::WhereFileIs(from));
        if (src.empty() || !std::filesystem::exists(src, ec)) {
            kit::NoteFileError(kit::SystemReason(ec, ENOENT));
            return false;
        }
        if (kit::IsFileInFlight(to)) {
            kit::NoteFileError("the render is writing a file of that name");
            return false;
        }
        // An existing file at the target is replaced, as rename does on POSIX systems. A move to
        // another file system fails and is reported, not turned into a copy.
        std::filesystem::rename(src, kit::PathOf(to), ec);
        kit::NoteFileError(ec ? ec.message() : "");
        if (ec) return false;
        kit::ForgetFileInFlight(from);
        kit::NoteFileRenamed(from, to);
        return true;
    });
}

// Has its own try block because Guarded can only answer a bool.
String GeFLastError() {
    try {
        return String(kit::LastFileError());
    } catch (...) {
        return String();
    }
}

namespace kit {

// With docpath /proj and srcname maps/wood.png the list is maps/wood.png, /proj/maps/wood.png,
// /proj/wood.png, /proj/tex/wood.png, then wood.png in each texture folder. Nothing is checked for
// existence, and a place may appear twice: a bare wood.png gives /proj/wood.png two times.
std::vector<Filename> TextureSearchPlaces(const Filename& docpath, const Filename& srcname) {
    std::vector<Filename> candidates{srcname};
    const Filename file = srcname.GetFile();
    if (docpath.Content()) {
        // An absolute path cannot be joined to the document's folder; only its file name is looked
        // for there.
        if (!std::filesystem::path(PathOf(srcname)).is_absolute())
            candidates.push_back(docpath + srcname);
        candidates.push_back(docpath + file);
        candidates.push_back(docpath + Filename("tex") + file);
    }
    for (const Filename& folder : RunTextureFolders()) candidates.push_back(folder + file);
    const BaseContainer* folders =
        GetWorldContainerInstance()->GetContainerInstance(WPREF_TEXTURE_PATHS);
    // The pointer is null when the preference is not set, hence the test in the loop condition.
    // Entries that are not file names are skipped.
    for (Int32 i = 0; folders && i < folders->GetCount(); ++i)
        if (const GeData* d = folders->GetIndexData(i); d && d->GetType() == DA_FILENAME)
            candidates.push_back(d->GetFilename() + file);
    return candidates;
}

}  // namespace kit

bool GenerateTexturePath(const Filename& docpath, const Filename& srcname, Filename* dstname) {
    return kit::Guarded([&] {
        if (!dstname || !srcname.Content()) return false;
        // The first place that holds a file wins, so the order of the list is the priority. A
        // folder of that name does not match, and *dstname is written only on a hit.
        for (const Filename& c : kit::TextureSearchPlaces(docpath, srcname)) {
            if (kit::Exists(kit::PathOf(c), false)) {
                *dstname = c;
                // Detail tests the flag itself; asking first saves building the text for each
                // texture when it would be dropped.
                if (kit::Verbose())
                    kit::Detail("texture " + kit::PathOf(srcname) + " found at " + kit::PathOf(c));
                return true;
            }
        }
        if (kit::Verbose()) kit::Detail("texture " + kit::PathOf(srcname) + " not found");
        return false;
    });
}
