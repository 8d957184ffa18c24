#include "scene/kit_json_text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/kit_text.h"

namespace kit {

namespace {

// ASCII without control characters, quotes or backslashes: written as it is. Eight bytes at a time,
// since every key and name of a file passes here.
bool Plain(std::string_view text) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    // The high bit of every byte of x that is zero (exact for bytes below 0x80).
    const auto zero_bytes = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, text.data() + i, 8);
        if ((x & kHighs) || ((x - 0x20 * kOnes) & kHighs) || zero_bytes(x ^ ('"' * kOnes)) ||
            zero_bytes(x ^ ('\\' * kOnes)))
            return false;
    }
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
}

// The length of the valid UTF-8 sequence at the start of text; 0 when there is none.
std::size_t Utf8Length(std::string_view text) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(0);
    std::size_t n = c < 0x80                ? 1
                    : c >= 0xC2 && c < 0xE0 ? 2
                    : c >= 0xE0 && c < 0xF0 ? 3
                    : c >= 0xF0 && c < 0xF5 ? 4
                                            : 0;
    if (n == 0 || n > text.size()) return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    // No overlong forms, surrogates or code points beyond U+10FFFF.
    if ((c == 0xE0 && byte(1) < 0xA0) || (c == 0xED && byte(1) >= 0xA0) ||
        (c == 0xF0 && byte(1) < 0x90) || (c == 0xF4 && byte(1) >= 0x90))
        return 0;
    return n;
}

// The first text of value, a key or a string, that is not UTF-8; null when there is none.
const std::string* FirstNotUtf8(const nlohmann::ordered_json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        return ValidUtf8(text) ? nullptr : &text;
    }
    if (value.is_array())
        for (const auto& element : value)
            if (const std::string* bad = FirstNotUtf8(element)) return bad;
    if (value.is_object())
        for (const auto& [key, member] : value.get_ref<const nlohmann::ordered_json::object_t&>()) {
            if (!ValidUtf8(key)) return &key;
            if (const std::string* bad = FirstNotUtf8(member)) return bad;
        }
    return nullptr;
}

}  // namespace

bool ValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8Length(text.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string ShownBytes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8Length(text.substr(i));
        if (n > 0) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        char code[8];
        std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(text[i++]));
        out += code;
    }
    return out;
}

std::string NotUtf8(std::string_view text) {
    return "the text " + Quoted(ShownBytes(text)) + " is not UTF-8, which JSON cannot carry";
}

bool DumpJson(const nlohmann::ordered_json& value, int indent, std::string* out, std::string* why) {
    // Checked first: the library throws only once it meets the text, halfway through.
    if (const std::string* bad = FirstNotUtf8(value)) {
        *why = NotUtf8(*bad);
        return false;
    }
    *out = value.dump(indent);
    return true;
}

JsonText::JsonText(std::string* out, std::FILE* sink)
    : out_(*out), sink_(sink), library_(nlohmann::detail::output_adapter<char>(*out), ' ') {}

bool JsonText::Flush() {
    if (sink_ && write_fault_.empty() && !out_.empty() &&
        std::fwrite(out_.data(), 1, out_.size(), sink_) != out_.size())
        write_fault_ = std::strerror(errno);
    out_.clear();
    return write_fault_.empty();
}

void JsonText::Integer(Int64 v) {
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

void JsonText::Real(double v) {
    // A whole number of up to 15 digits reads "12.0" in the library's spelling; others take its
    // shortest round-trip form.
    if (v == std::trunc(v) && std::fabs(v) < 1e15) {
        if (std::signbit(v)) out_ += '-';
        Integer(static_cast<Int64>(std::fabs(v)));
        out_ += ".0";
        return;
    }
    library_.dump(nlohmann::ordered_json(v), false, false, 0);
}

void JsonText::Text(std::string_view text) {
    if (!Plain(text) && !ValidUtf8(text)) {
        if (fault_.empty()) fault_ = NotUtf8(text);
        out_ += "\"\"";
        return;
    }
    if (!Plain(text)) return Value(nlohmann::ordered_json(text));
    const std::size_t at = out_.size();
    out_.resize(at + text.size() + 2, '"');
    text.copy(out_.data() + at + 1, text.size());
}

void JsonText::Value(const nlohmann::ordered_json& value) {
    try {
        library_.dump(value, false, false, 0);
    } catch (const nlohmann::ordered_json::exception& e) {
        if (fault_.empty()) fault_ = e.what();
    }
}

void JsonText::Open(char bracket) {
    out_ += bracket;
    members_.push_back(0);
}

void JsonText::Key(std::string_view key) {
    Next();
    Text(key);
    out_ += ": ";
}

void JsonText::PlainKey(std::string_view key) {
    Next();
    const std::size_t at = out_.size();
    out_.resize(at + key.size() + 4, '"');
    key.copy(out_.data() + at + 1, key.size());
    out_[at + key.size() + 2] = ':';
    out_[at + key.size() + 3] = ' ';
}

void JsonText::Next() {
    if (sink_ && out_.size() >= kBlock) Flush();
    // The comma, the line break and the indentation in one piece where the indentation fits.
    static const std::string kBreak = ",\n" + std::string(254, ' ');
    const std::size_t first = members_.back()++ > 0 ? 0 : 1;
    const std::size_t indent = 2 * members_.size();
    if (indent + 2 <= kBreak.size()) return void(out_.append(kBreak, first, 2 - first + indent));
    out_.append(kBreak, first, 2 - first);
    out_.append(indent, ' ');
}

void JsonText::Close(char bracket) {
    if (members_.back() > 0) {
        out_ += '\n';
        out_.append(2 * (members_.size() - 1), ' ');
    }
    members_.pop_back();
    out_ += bracket;
}

void JsonText::OpenLine(std::string_view key) {
    out_ += '{';
    Text(key);
    out_ += ": ";
}

}  // namespace kit
