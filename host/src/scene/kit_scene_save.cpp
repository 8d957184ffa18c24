// Writing a scene file: the document's text as it is walked, relative file names rebased for a
// file in another folder, and the file replaced only once the whole text is written.
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>

#include "api_plugin.h"
#include "core/kit_document.h"
#include "core/kit_resource.h"
#include "core/kit_temp_file.h"
#include "scene/kit_file_place.h"
#include "scene/kit_json_text.h"
#include "scene/kit_node_keys.h"
#include "scene/kit_node_paths.h"
#include "scene/kit_scene.h"
#include "scene/kit_value_notation.h"

namespace kit {

namespace {

using namespace scene;

// The folder that a path leads to once every symlink on the way is followed (the path as it is
// when that fails, or when it is empty).
std::filesystem::path RealFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::weakly_canonical(folder, ec);
    return ec || folder.empty() ? folder : real;
}

// The file names of a document in the folder `from`, made to lead to the same files from the
// folder `to`, both as they really are: the system resolves ".." in a relative path from the folder
// that a symlink leads to, not from the link.
struct Rebase {
    std::filesystem::path from, to;

    bool Moves() const { return !from.empty() && !to.empty() && from != to; }

    // Rewrites the file names of a node's container; true when one changed.
    bool Apply(BaseContainer* bc) const {
        bool changed = false;
        for (Int32 i = 0; i < bc->GetCount(); ++i) {
            GeData* d = bc->GetIndexData(i);
            if (d->GetType() != DA_FILENAME) continue;
            const std::filesystem::path old = d->GetFilename().GetString().GetStd();
            if (old.empty()) continue;
            const std::filesystem::path moved = Moved(old);
            if (moved.empty() || moved == old) continue;
            *d = GeData(Filename(String(moved.string())));
            changed = true;
        }
        return changed;
    }

    // A relative path rebased; an absolute one as it is. A texture that is not where its path
    // says but that the search finds from `from` (beside the document, in its tex/ folder, in a
    // texture folder) gets the path of the file found, unless the search finds that same file from
    // `to` too: a scene saved elsewhere renders what it rendered.
    std::filesystem::path Moved(const std::filesystem::path& old) const {
        const std::filesystem::path moved =
            old.is_absolute() ? old : (from / old).lexically_normal().lexically_relative(to);
        std::error_code ec;
        if (std::filesystem::exists(old.is_absolute() ? old : from / old, ec)) return moved;
        Filename found;
        if (!GenerateTexturePath(Folder(from), Filename(String(old.string())), &found))
            return moved;
        const std::filesystem::path at =
            std::filesystem::absolute(found.GetString().GetStd(), ec).lexically_normal();
        Filename again;
        if (GenerateTexturePath(Folder(to), Filename(String(moved.string())), &again) &&
            std::filesystem::equivalent(again.GetString().GetStd(), at, ec))
            return moved;
        const std::filesystem::path there = at.lexically_relative(to);
        return there.empty() ? at : there;
    }

    static Filename Folder(const std::filesystem::path& folder) {
        return Filename(String(folder.string()));
    }
};

// Writes the file's text as it walks the document.
class Saver {
public:
    // With a sink the text goes there in blocks (see JsonText).
    Saver(const BaseDocument* doc, std::string* text, Rebase rebase, std::FILE* sink)
        : doc_(doc), rebase_(std::move(rebase)), text_(*text), out_(text, sink), sink_(sink) {}

    JsonText& Writer() { return out_; }

    bool Save(std::string* why) {
        keys_.Assign(doc_, &nodes_, &entries_);
        // Room for the text as a file of plain values needs it (or for a block), so that a text of
        // hundreds of megabytes is not copied and its pages touched again each time it grows.
        text_.reserve(sink_ ? 2 * JsonText::kBlock : text_.size() + 64 * entries_ + 192 * nodes_);
        out_.Open('{');
        out_.Key("version");
        out_.Integer(kFormatVersion);
        out_.Key("document");
        out_.Open('{');
        const BaseTime t = doc_->GetTime();
        out_.Key("time");
        out_.Numbers<Int64>({t.numerator, t.denominator});
        if (doc_->GetDataInstance()->GetCount() > 0) {
            out_.Key("data");
            if (!WriteContainer(*doc_->GetDataInstance(), nullptr, namer_, &out_, why)) {
                *why = "/document/data: " + *why;
                return false;
            }
        }
        out_.Close('}');
        const RenderData* active = doc_->GetActiveRenderData();
        const Place root;
        for (const char* list : kDocumentLists) {
            const Place at(root, list);
            out_.Key(list);
            out_.Open('[');
            std::size_t i = 0;
            for (const BaseList2D* node : DocumentList(doc_, list)) {
                const bool is_active = list == std::string(kRenderSettings) && node == active;
                if (!Node(node, Place(at, i++), is_active, why)) return false;
            }
            out_.Close(']');
        }
        out_.Close('}');
        // A text that the library cannot spell fails the save once every value has been written.
        if (!out_.Fault().empty()) {
            *why = out_.Fault();
            return false;
        }
        return true;
    }

private:
    bool Node(const BaseList2D* node, const Place& where, bool active, std::string* why) {
        out_.Next();
        out_.Open('{');
        const NodeTypeText& type = TypeText(node->GetType());
        out_.Key("type");
        type.numeric ? out_.Integer(type.number) : out_.Text(type.symbol);
        out_.Key("name");
        out_.Text(node->GetName().GetStd());
        if (const std::string* key = keys_.Find(node)) {
            out_.Key("key");
            out_.Text(*key);
        }
        if (node->GetAllBits() != 0) {
            out_.Key("bits");
            out_.Integer(node->GetAllBits());
        }
        if (active) {
            out_.Key("active");
            out_.Boolean(true);
        }
        BaseContainer moved;
        const BaseContainer* bc = node->GetDataInstance();
        if (rebase_.Moves()) {
            moved = *bc;
            if (rebase_.Apply(&moved)) bc = &moved;
        }
        out_.Key("data");
        if (!WriteContainer(*bc, type.res, namer_, &out_, why)) {
            *why = At(std::string(where), "data") + ": " + *why;
            return false;
        }
        for (const BranchInfo& branch : Branches(node))
            if (!List(branch.head->GetFirst(), BranchKey(branch), where, why)) return false;
        if (!List(node->GetDown(), kChildren, where, why)) return false;
        out_.Close('}');
        return true;
    }

    // A list of nodes below the node at where; nothing when it is empty.
    bool List(GeListNode* first, const std::string& key, const Place& where, std::string* why) {
        if (!first) return true;
        const Place at(where, key);
        out_.Key(key);
        out_.Open('[');
        std::size_t i = 0;
        for (GeListNode* n = first; n; n = n->GetNext())
            if (!Node(static_cast<BaseList2D*>(n), Place(at, i++), false, why)) return false;
        out_.Close(']');
        return true;
    }

    // How a node type is written, looked up once per type.
    struct NodeTypeText {
        std::string symbol;
        bool numeric = false;  // the symbol is the type's number
        Int32 number = 0;
        const DescriptionResource* res = nullptr;
    };
    const NodeTypeText& TypeText(Int32 type) {
        const auto [it, added] = types_.try_emplace(type);
        if (added) {
            NodeTypeText& t = it->second;
            t.symbol = TypeSymbol(type);
            t.numeric = ParseInt32(t.symbol, &t.number);
            t.res = DescriptionResourceOfType(type);
        }
        return it->second;
    }

    const BaseDocument* doc_;
    const Rebase rebase_;
    std::string& text_;
    JsonText out_;
    std::FILE* sink_;
    std::size_t nodes_ = 0, entries_ = 0;  // of the document, counted by NodeKeys::Assign
    // The key of every node that has one: the file's own, or one made for it.
    NodeKeys keys_;
    std::unordered_map<Int32, NodeTypeText> types_;
    // The keys hold live nodes of the document only, so a link to a node that is gone, or in
    // another document, finds none.
    const TargetNamer namer_ = [this](const BaseLink& link, JsonText* out) {
        const std::string* key = keys_.Find(link.GetSerial());
        key ? out->Text(*key) : out->Null();
    };
};

// The file text of a document into *text or, with a sink, into the sink; relative file names are
// rebased for a file in another folder than the document's. false with *error when a value cannot
// be written, or *write_error when the sink refuses the text.
bool SaveText(const BaseDocument* doc, std::string* text, std::string* error,
              const Rebase& rebase = {}, std::FILE* sink = nullptr,
              std::string* write_error = nullptr) {
    try {
        Saver saver(doc, text, rebase, sink);
        if (!saver.Save(error)) return false;
        *text += '\n';
        if (!sink || saver.Writer().Flush()) return true;
        *write_error = saver.Writer().WriteFault();
        return false;
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
}

}  // namespace

std::string SaveSceneToString(const BaseDocument* doc, std::string* error) {
    std::string text;
    if (!SaveText(doc, &text, error)) return {};
    return text;
}

bool SaveScene(BaseDocument* doc, const Filename& given, std::string* error) {
    // The file lands in its folder as the system finds it: symlinks followed, ".." after one taken
    // from where it leads; a path that is a symlink saves into the file it names.
    const Filename path(String(SavedFileOf(given.GetString().GetStd())));
    std::error_code ec;
    const Rebase rebase{
        RealFolder(doc->GetDocumentPath().GetString().GetStd()),
        RealFolder(std::filesystem::absolute(path.GetString().GetStd(), ec).parent_path())};
    // Written beside the target and renamed over it, so a failed save keeps the old file; the text
    // goes to the file in blocks as it is made. A symlink's file is written, with its rights.
    TemporaryFile temp(path, ".saving", TemporaryFile::kSaveOver);
    FILE* out = temp.Stream();
    std::string why, failure, block;
    if (!out)
        failure = "cannot write the file: " + temp.Reason();
    else if (!SaveText(doc, &block, &why, rebase, out, &failure))
        failure = failure.empty() ? why : "cannot write the file: " + failure;
    else if (!temp.Commit(&failure))
        failure = "cannot write the file: " + failure;
    if (!failure.empty()) {
        *error = Located(given, {"", failure});
        return false;
    }
    // The document now lives in the file's folder: its relative paths lead where they led.
    if (rebase.Moves())
        ForEachNode(doc, [&](BaseList2D* node) {
            if (rebase.Apply(node->GetDataInstance())) node->SetDirty(DIRTYFLAGS_DATA);
        });
    doc->SetDocumentName(path.GetFile());
    doc->SetDocumentPath(Absolute(path).GetDirectory());
    return true;
}
}  // namespace kit
