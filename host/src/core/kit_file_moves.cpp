#include "core/kit_file_moves.h"

#include <map>
#include <mutex>
#include <string>

namespace kit {
namespace {

struct Moves {
    std::mutex mutex;
    std::map<std::string, std::string> renamed;  // from -> to
    std::map<std::string, std::string> copied;   // from -> to, until the source is deleted
};

Moves& TheMoves() {
    static Moves moves;
    return moves;
}

std::string Key(const Filename& name) { return name.GetString().GetStd(); }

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

}  // namespace kit
