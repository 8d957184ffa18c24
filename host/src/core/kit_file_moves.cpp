#include "core/kit_file_moves.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kit {
namespace {

struct Moves {
    std::mutex mutex;
    std::map<std::string, std::string> renamed;  // from -> to
    std::map<std::string, std::string> copied;   // from -> to, until the source is deleted
    // FlightKey(name) -> (name, where the file lies)
    std::map<std::string, std::pair<std::string, std::string>> in_flight;
};

Moves& TheMoves() {
    static Moves moves;
    return moves;
}

std::string Key(const Filename& name) { return name.GetString().GetStd(); }

// One file spelled in several ways (relative or absolute, through a link to its folder) has one
// key: its folder's identity and its name there. Empty when the folder does not exist.
std::string FlightKey(const Filename& name) {
    const std::filesystem::path path(Key(name));
    const std::filesystem::path file = path.filename();
    if (file.empty() || file == "." || file == "..") return std::string();
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::string();
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + file.string();
}

// Where the file of that name lies, when it is in flight.
std::optional<std::string> InFlight(const Filename& name) {
    const std::string key = FlightKey(name);
    Moves& m = TheMoves();
    std::lock_guard lock(m.mutex);
    const auto found = m.in_flight.find(key);
    if (found == m.in_flight.end()) return std::nullopt;
    return found->second.second;
}

thread_local std::string file_error;

}  // namespace

void NoteFileRenamed(const Filename& from, const Filename& to) {
    try {
        Moves& m = TheMoves();
        std::lock_guard lock(m.mutex);
        m.renamed[Key(from)] = Key(to);
    } catch (...) {
        // Reporting a file under its old name is all that a lost note costs.
    }
}

void NoteFileCopied(const Filename& from, const Filename& to) {
    try {
        Moves& m = TheMoves();
        std::lock_guard lock(m.mutex);
        m.copied[Key(from)] = Key(to);
    } catch (...) {
    }
}

void NoteFileDeleted(const Filename& name) {
    try {
        Moves& m = TheMoves();
        std::lock_guard lock(m.mutex);
        const auto copy = m.copied.find(Key(name));
        if (copy == m.copied.end()) return;
        m.renamed[copy->first] = copy->second;
        m.copied.erase(copy);
    } catch (...) {
    }
}

Filename CurrentFileName(const Filename& file) {
    try {
        Moves& m = TheMoves();
        std::lock_guard lock(m.mutex);
        std::string name = Key(file);
        // Bounded, so that names renamed in a circle end.
        for (size_t step = 0; step <= m.renamed.size(); ++step) {
            const auto next = m.renamed.find(name);
            if (next == m.renamed.end()) break;
            name = next->second;
        }
        return Filename(String(name));
    } catch (...) {
        return file;
    }
}

void ForgetFileMoves() {
    Moves& m = TheMoves();
    std::lock_guard lock(m.mutex);
    m.renamed.clear();
    m.copied.clear();
}

bool NoteFileInFlight(const Filename& name, const Filename& where) {
    try {
        const std::string key = FlightKey(name);
        if (key.empty()) return false;
        Moves& m = TheMoves();
        std::lock_guard lock(m.mutex);
        m.in_flight[key] = {Key(name), Key(where)};
        return true;
    } catch (...) {
        return false;
    }
}

Filename WhereFileIs(const Filename& name) {
    try {
        const std::optional<std::string> where = InFlight(name);
        return where ? Filename(String(*where)) : name;
    } catch (...) {
        return name;
    }
}

bool IsFileInFlight(const Filename& name) {
    try {
        return InFlight(name).has_value();
    } catch (...) {
        return false;
    }
}

void ForgetFileInFlight(const Filename& name) {
    try {
        const std::string key = FlightKey(name);
        Moves& m = TheMoves();
        std::lock_guard lock(m.mutex);
        m.in_flight.erase(key);
    } catch (...) {
    }
}

std::vector<std::pair<Filename, Filename>> TakeFilesInFlight() {
    Moves& m = TheMoves();
    std::lock_guard lock(m.mutex);
    std::vector<std::pair<Filename, Filename>> files;
    for (const auto& [key, file] : m.in_flight)
        files.emplace_back(Filename(String(file.first)), Filename(String(file.second)));
    m.in_flight.clear();
    return files;
}

void NoteFileError(const std::string& reason) {
    try {
        file_error = reason;
    } catch (...) {
        file_error.clear();
    }
}

const std::string& LastFileError() { return file_error; }

}  // namespace kit
