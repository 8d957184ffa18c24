// String and Filename. Running out of memory never throws to the caller: a building operation then
// leaves its target unchanged or answers an empty text.
#include <algorithm>
#include <charconv>
#include <new>

#include "api_data.h"

namespace {

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

Int32 Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

Int32 CompareNoCase(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned bytes, so that UTF-8 sequences sort after ASCII.
        const auto ca = static_cast<unsigned char>(AsciiLower(a[i]));
        const auto cb = static_cast<unsigned char>(AsciiLower(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

String Mapped(const std::string& s, char (*map)(char)) {
    try {
        std::string out(s.size(), '\0');
        std::transform(s.begin(), s.end(), out.begin(), map);
        return String(std::move(out));
    } catch (const std::bad_alloc&) {
        return String();
    }
}

}  // namespace

void String::Insert(Int32 pos, const String& str) {
    const auto at = static_cast<std::size_t>(std::clamp(pos, 0, GetLength()));
    try {
        s_.insert(at, str.s_);
    } catch (const std::bad_alloc&) {
        // The text stays as it was.
    }
}

String String::SubStr(Int32 start, Int32 count) const {
    const Int32 from = std::clamp(start, 0, GetLength());
    const Int32 rest = GetLength() - from;
    const Int32 n = (count < 0) ? rest : std::min(count, rest);
    try {
        return String(s_.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(n)));
    } catch (const std::bad_alloc&) {
        return String();
    }
}

Int32 String::Compare(const String& str) const { return Sign(s_.compare(str.s_)); }

Int32 String::LexCompare(const String& str) const { return CompareNoCase(s_, str.s_); }

bool String::FindFirst(const String& str, Int32* pos, Int32 start) const {
    if (start > GetLength()) return false;
    const std::size_t found = s_.find(str.s_, static_cast<std::size_t>(std::max(start, 0)));
    if (found == std::string::npos) return false;
    if (pos) *pos = static_cast<Int32>(found);
    return true;
}

String String::ToUpper() const { return Mapped(s_, AsciiUpper); }
String String::ToLower() const { return Mapped(s_, AsciiLower); }

String String::IntToString(Int64 value) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    try {
        return String(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
    } catch (const std::bad_alloc&) {
        return String();
    }
}

namespace {

// A path without trailing separators (the root "/" stays as it is).
std::string_view Trimmed(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
}

// Position of the separator before the file part, npos when the path has none.
std::size_t LastSeparator(std::string_view trimmed) {
    if (trimmed == "/") return std::string_view::npos;
    return trimmed.rfind('/');
}

// Position of the suffix dot in the path, npos when the file part has no suffix. A leading dot
// names a hidden file, not a suffix, and "." and ".." are folders.
std::size_t SuffixDot(std::string_view p) {
    const std::size_t sep = p.rfind('/');
    const std::size_t file_start = (sep == std::string_view::npos) ? 0 : sep + 1;
    const std::size_t dot = p.rfind('.');
    if (dot == std::string_view::npos || dot < file_start) return std::string_view::npos;
    const std::string_view stem = p.substr(file_start, dot - file_start);
    if (stem.find_first_not_of('.') == std::string_view::npos) return std::string_view::npos;
    return dot;
}

std::string_view WithoutDot(std::string_view suffix) {
    if (!suffix.empty() && suffix.front() == '.') suffix.remove_prefix(1);
    return suffix;
}

// Reads a place with duplicate separators collapsed and a trailing separator dropped, so that
// equal places compare equal; without making the normalised text, as places are compared for
// every node a file makes.
class NormalisedReader {
public:
    explicit NormalisedReader(std::string_view p) : p_(p) {}

    // The next character, or -1 at the end.
    int Next() {
        while (i_ < p_.size()) {
            const char c = p_[i_++];
            if (c == '/' && read_ > 0) {
                if (last_ == '/') continue;
                if (p_.find_first_not_of('/', i_) == std::string_view::npos) break;
            }
            last_ = c;
            ++read_;
            return static_cast<unsigned char>(c);
        }
        i_ = p_.size();
        return -1;
    }

private:
    std::string_view p_;
    std::size_t i_ = 0;
    std::size_t read_ = 0;
    char last_ = 0;
};

bool NormalisedEqual(std::string_view a, std::string_view b) {
    // Places are mostly compared with the same spelling of themselves.
    if (a == b) return true;
    NormalisedReader ra(a), rb(b);
    for (;;) {
        const int ca = ra.Next();
        if (ca != rb.Next()) return false;
        if (ca < 0) return true;
    }
}

Filename MakeFilename(std::string_view s) {
    try {
        return Filename(String(s));
    } catch (const std::bad_alloc&) {
        return Filename();
    }
}

}  // namespace

Filename Filename::GetDirectory() const {
    const std::string_view p = Trimmed(path_.GetStd());
    const std::size_t sep = LastSeparator(p);
    if (sep == std::string_view::npos) return Filename();
    // A file right below the root keeps the root as its folder.
    return MakeFilename(sep == 0 ? p.substr(0, 1) : p.substr(0, sep));
}

Filename Filename::GetFile() const {
    const std::string_view p = Trimmed(path_.GetStd());
    const std::size_t sep = LastSeparator(p);
    if (p == "/") return Filename();
    return MakeFilename(sep == std::string_view::npos ? p : p.substr(sep + 1));
}

String Filename::GetSuffix() const {
    const std::string& p = path_.GetStd();
    const std::size_t dot = SuffixDot(p);
    if (dot == std::string::npos) return String();
    return path_.SubStr(static_cast<Int32>(dot + 1), -1);
}

bool Filename::CheckSuffix(const String& suffix) const {
    const std::string_view p = path_.GetStd();
    const std::size_t dot = SuffixDot(p);
    const std::string_view own =
        (dot == std::string_view::npos) ? std::string_view() : p.substr(dot + 1);
    return CompareNoCase(own, WithoutDot(suffix.GetStd())) == 0;
}

void Filename::ClearSuffix() {
    const std::size_t dot = SuffixDot(path_.GetStd());
    if (dot == std::string::npos) return;
    try {
        path_ = String(path_.GetStd().substr(0, dot));
    } catch (const std::bad_alloc&) {
        // The name stays as it was.
    }
}

void Filename::SetSuffix(const String& suffix) {
    const std::string_view add = WithoutDot(suffix.GetStd());
    try {
        std::string p = path_.GetStd();
        const std::size_t dot = SuffixDot(p);
        if (dot != std::string::npos) p.resize(dot);
        // A path that ends in a separator names a folder, which has no suffix to set.
        if (p.empty() || p.back() == '/') return;
        if (!add.empty()) {
            p += '.';
            p += add;
        }
        path_ = String(std::move(p));
    } catch (const std::bad_alloc&) {
        // The name stays as it was.
    }
}

Filename operator+(const Filename& dir, const Filename& file) {
    std::string_view a = dir.path_.GetStd();
    std::string_view b = file.path_.GetStd();
    try {
        if (a.empty()) return file;
        if (b.empty()) return dir;
        while (a.size() > 1 && a.back() == '/') a.remove_suffix(1);
        while (!b.empty() && b.front() == '/') b.remove_prefix(1);
        std::string joined(a);
        if (joined.back() != '/') joined += '/';
        joined += b;
        return Filename(String(std::move(joined)));
    } catch (const std::bad_alloc&) {
        return Filename();
    }
}

bool operator==(const Filename& a, const Filename& b) {
    return NormalisedEqual(a.path_.GetStd(), b.path_.GetStd());
}
