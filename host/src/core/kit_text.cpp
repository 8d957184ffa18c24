/*
 * Makes text fit for one-line messages and finds the known name nearest to a mistyped word.
 * DidYouMean builds its hint from ClosestName, which ranks the names by EditDistance, and passes
 * the winner through Quoted, so that control bytes in it cannot break the line.
 */
#include "core/kit_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace kit {

std::string OneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof(code), "\\u%04x", byte);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

std::string Quoted(const std::string& name) { return "\"" + OneLine(name) + "\""; }

namespace {

// Letter edits (insert, delete, replace, swap of neighbours) from a to b, letter case ignored.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    const auto same = [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    };
    // d[i][j] is the distance between the first i letters of a and the first j of b.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
            // Swapped neighbours count as one edit: "raduis" is 1 away from "radius", not 2.
            if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

}  // namespace

std::string ClosestName(const std::string& word, const std::vector<std::string>& names) {
    // Whole division: 5 letters allow 1 edit, 7 allow 2, 12 or more allow 3. Starting
    // best_distance one above the limit, with a strict comparison below, enforces the limit and
    // keeps the first of equals.
    const std::size_t limit = std::clamp<std::size_t>(word.size() / 3, 1, 3);
    std::string best;
    std::size_t best_distance = limit + 1;
    for (const std::string& name : names) {
        const std::size_t distance = EditDistance(word, name);
        if (distance < best_distance) {
            best = name;
            best_distance = distance;
        }
    }
    return best;
}

std::string DidYouMean(const std::string& word, const std::vector<std::string>& names) {
    const std::string closest = ClosestName(word, names);
    return closest.empty() ? std::string() : " (did you mean " + Quoted(closest) + "?)";
}

}  // namespace kit
