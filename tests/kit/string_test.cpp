// String and Filename: byte positions, clamping, case rules and path handling.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "api_data.h"

namespace {

// The insert position is pinned to the range from 0 to the text's length: 99 on "abc" appends, -4
// prepends, and 5 on an empty string inserts at 0. Inserting an empty text changes nothing.
TEST(StringTest, InsertClampsThePosition) {
    struct Case {
        const char* text;
        Int32 pos;
        const char* insert;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"abc", 0, "X", "Xabc"},  {"abc", 1, "X", "aXbc"},  {"abc", 3, "X", "abcX"},
        {"abc", 99, "X", "abcX"}, {"abc", -4, "X", "Xabc"}, {"", 5, "XY", "XY"},
        {"abc", 2, "", "abc"},
    };
    for (const Case& c : cases) {
        // The trace lives until the end of this loop pass and adds the row's values to a failure
        // message; without it a failing row of the table could not be told from the others.
        SCOPED_TRACE(testing::Message() << c.text << " @" << c.pos);
        String s(c.text);
        s.Insert(c.pos, c.insert);
        EXPECT_EQ(s.GetStd(), c.expected);
    }
}

// A count of -1 runs to the end of the text, and a count that is too large is cut there. A start
// at or past the length gives an empty string. A negative start moves to 0 before the count
// applies, so -3 with count 2 gives "ab" and not an empty string.
TEST(StringTest, SubStrClampsStartAndCount) {
    struct Case {
        Int32 start;
        Int32 count;
        const char* expected;
    };
    const String text("abcdef");
    const std::vector<Case> cases = {
        {0, 3, "abc"}, {2, 2, "cd"},  {4, -1, "ef"}, {4, 99, "ef"},     {6, 1, ""},
        {9, 2, ""},    {-3, 2, "ab"}, {1, 0, ""},    {0, -1, "abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "," << c.count);
        EXPECT_EQ(text.SubStr(c.start, c.count).GetStd(), c.expected);
    }
    EXPECT_EQ(text.Left(2).GetStd(), "ab");
    // A negative length gives the whole text, matching SubStr with start 0 and count -1.
    EXPECT_EQ(text.Left(-1).GetStd(), "abcdef");
}

// Compare goes by byte value, while LexCompare ignores ASCII case: "abc" against "ABC" gives 1 and
// 0. Results are checked as exactly -1, 0 or 1, so returning a bare byte difference would fail
// here.
TEST(StringTest, CompareAndLexCompare) {
    struct Case {
        const char* a;
        const char* b;
        Int32 compare;
        Int32 lex;
    };
    const std::vector<Case> cases = {
        {"abc", "abc", 0, 0},      {"abc", "ABC", 1, 0}, {"Abc", "abd", -1, -1},
        {"ab", "abc", -1, -1},     {"abc", "ab", 1, 1},  {"", "", 0, 0},
        {"Zeta", "alpha", -1, 1},   // bytes sort capitals first; case-insensitively z > a
        {"a\xC3\xA9", "az", 1, 1},  // UTF-8 bytes sort after ASCII
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        EXPECT_EQ(String(c.a).Compare(c.b), c.compare);
        EXPECT_EQ(String(c.a).LexCompare(c.b), c.lex);
        // Swapping the operands must flip the sign, which keeps the order consistent for sorting.
        EXPECT_EQ(String(c.b).LexCompare(c.a), -c.lex);
    }
}

// The position found counts from the beginning of the text, not from start: searching "." from 4
// skips the dot at 3 and reports 7. A negative start acts as 0, an empty search text matches at
// start itself, and a start past the end finds nothing.
TEST(StringTest, FindFirst) {
    struct Case {
        const char* find;
        Int32 start;
        bool found;
        Int32 pos;
    };
    const String text("one.two.three");
    const std::vector<Case> cases = {
        {".", 0, true, 3},      {".", 4, true, 7},    {".", 8, false, -7}, {"three", 0, true, 8},
        {"four", 0, false, -7}, {"one", -5, true, 0}, {"", 2, true, 2},    {"e", 99, false, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.find << " from " << c.start);
        Int32 pos = -7;  // stays when nothing is found
        EXPECT_EQ(text.FindFirst(c.find, &pos, c.start), c.found);
        EXPECT_EQ(pos, c.pos);
    }
    // The position pointer may be null when only the answer matters.
    EXPECT_TRUE(text.FindFirst("two", nullptr));
}

TEST(StringTest, CaseConversionTouchesAsciiOnly) {
    // The bytes C3 A9 are one UTF-8 letter and must pass through both conversions unchanged. The
    // "x" after them also ends the hex escape, since it is no hex digit.
    const String mixed("Glow-Pass_\xC3\xA9x9");
    EXPECT_EQ(mixed.ToUpper().GetStd(), "GLOW-PASS_\xC3\xA9X9");
    EXPECT_EQ(mixed.ToLower().GetStd(), "glow-pass_\xC3\xA9x9");
    EXPECT_EQ(String().ToUpper().GetStd(), "");
}

TEST(StringTest, IntToString) {
    struct Case {
        Int64 value;
        const char* expected;
    };
    // The smallest Int64 has no positive counterpart, so a conversion that simply negates negative
    // values would overflow on it.
    const std::vector<Case> cases = {
        {0, "0"},
        {7, "7"},
        {-42, "-42"},
        {1234567890123LL, "1234567890123"},
        {std::numeric_limits<Int64>::min(), "-9223372036854775808"},
    };
    for (const Case& c : cases) EXPECT_EQ(String::IntToString(c.value).GetStd(), c.expected);
}

TEST(StringTest, BuildingAndComparison) {
    String s("layer");
    s += String("_") + "7";
    EXPECT_EQ(s.GetStd(), "layer_7");
    EXPECT_EQ(s.GetLength(), 7);
    EXPECT_TRUE(s.Content());
    EXPECT_FALSE(String().Content());
    EXPECT_FALSE(String(static_cast<const char*>(nullptr)).Content());
    EXPECT_TRUE(String("a") < String("b"));
    // The view covers two of the three characters, so the constructor has to use the view's length
    // and not read on to the terminator.
    EXPECT_EQ(String(std::string_view("xyz", 2)), String("xy"));
}

TEST(FilenameTest, Parts) {
    struct Case {
        const char* path;
        const char* directory;
        const char* file;
        const char* suffix;
        const char* cleared;
    };
    // An empty suffix does not mean that ClearSuffix has nothing to do: "a/name." reports none,
    // yet loses its dot. The dot that starts ".hidden" is part of the name. With "a/b/" the
    // directory and file ignore the last separator, but ClearSuffix keeps it.
    const std::vector<Case> cases = {
        {"a/b/c.tif", "a/b", "c.tif", "tif", "a/b/c"},
        {"c.tif", "", "c.tif", "tif", "c"},
        {"/out/shot", "/out", "shot", "", "/out/shot"},
        {"/c.tif", "/", "c.tif", "tif", "/c"},
        {"a.d/b", "a.d", "b", "", "a.d/b"},  // a dot in a folder name is no suffix
        {"a/b.tar.gz", "a", "b.tar.gz", "gz", "a/b.tar"},
        {"a/.hidden", "a", ".hidden", "", "a/.hidden"},
        {"a/name.", "a", "name.", "", "a/name"},
        {"a/b/", "a", "b", "", "a/b/"},
        {"/", "", "", "", "/"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Filename fn(c.path);
        EXPECT_EQ(fn.GetDirectory().GetString().GetStd(), c.directory);
        EXPECT_EQ(fn.GetFile().GetString().GetStd(), c.file);
        EXPECT_EQ(fn.GetSuffix().GetStd(), c.suffix);
        // ClearSuffix edits in place, so it runs on a copy.
        Filename cleared = fn;
        cleared.ClearSuffix();
        EXPECT_EQ(cleared.GetString().GetStd(), c.cleared);
    }
}

TEST(FilenameTest, SetSuffixReplacesOrAdds) {
    struct Case {
        const char* path;
        const char* suffix;
        const char* expected;
    };
    // Only the last suffix is replaced, and a leading dot in the argument is not doubled. An empty
    // suffix removes the old one, while an empty path or "a/" stays as it is.
    const std::vector<Case> cases = {
        {"a/b.tif", "png", "a/b.png"},
        {"a/b", "png", "a/b.png"},
        {"a/b.tif", ".exr", "a/b.exr"},
        {"a/b.tif", "", "a/b"},
        {"/out/shot_Glow", "0007", "/out/shot_Glow.0007"},
        {"a.d/b", "tif", "a.d/b.tif"},
        {"a/", "tif", "a/"},
        {"", "tif", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " + " << c.suffix);
        Filename fn(c.path);
        fn.SetSuffix(c.suffix);
        EXPECT_EQ(fn.GetString().GetStd(), c.expected);
    }
}

TEST(FilenameTest, CheckSuffixIgnoresCaseAndDot) {
    const Filename fn("x/Image.TIF");
    EXPECT_TRUE(fn.CheckSuffix("tif"));
    EXPECT_TRUE(fn.CheckSuffix(".Tif"));
    EXPECT_FALSE(fn.CheckSuffix("tiff"));
    EXPECT_FALSE(fn.CheckSuffix(""));
    // An empty suffix matches only a name that has none.
    EXPECT_TRUE(Filename("x/noext").CheckSuffix(""));
}

TEST(FilenameTest, JoinUsesOneSeparator) {
    struct Case {
        const char* dir;
        const char* file;
        const char* expected;
    };
    // Separators at the seam collapse into one, so "/out//" and "/shot.tif" give "/out/shot.tif".
    // An empty side adds no separator, which keeps "shot.tif" relative.
    const std::vector<Case> cases = {
        {"/out", "shot.tif", "/out/shot.tif"},
        {"/out/", "shot.tif", "/out/shot.tif"},
        {"/out//", "/shot.tif", "/out/shot.tif"},
        {"/", "shot.tif", "/shot.tif"},
        {"", "shot.tif", "shot.tif"},
        {"/out", "", "/out"},
        {"a", "b/c", "a/b/c"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dir << " + " << c.file);
        EXPECT_EQ((Filename(c.dir) + Filename(c.file)).GetString().GetStd(), c.expected);
    }
}

TEST(FilenameTest, EqualityNormalisesSeparators) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Runs of separators count as one and trailing ones are ignored, but a leading one is
    // significant: "/a" differs from "a". Letter case counts here, unlike in CheckSuffix.
    const std::vector<Case> cases = {
        {"a/b", "a/b", true},
        {"a//b", "a/b", true},
        {"a/b/", "a/b", true},
        {"/", "//", true},
        {"a/b", "a/c", false},
        {"a/b", "A/b", false},
        {"/a", "a", false},
        {"", "", true},
        {"", "/", false},
        // Trailing runs of separators, and texts where one is the start of the other.
        {"a//", "a", true},
        {"/a//", "/a/", true},
        {"a/", "a/b", false},
        {"ab", "a/b", false},
        {"a//b/", "a/b//", true},
        {"a", "ab", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " == " << c.b);
        EXPECT_EQ(Filename(c.a) == Filename(c.b), c.equal);
        EXPECT_EQ(Filename(c.b) == Filename(c.a), c.equal);
    }
}

// The multipass file namer derives the extension from the length lost by ClearSuffix and builds
// the wanted name from a folder, a prefix and a suffix.
TEST(FilenameTest, ExtensionByClearedLength) {
    const Filename written("/tmp/shot_pass.tif");
    Filename cleared = written;
    cleared.ClearSuffix();
    // The difference includes the dot: 18 characters minus 14 gives 4.
    const Int32 d = written.GetString().GetLength() - cleared.GetString().GetLength();
    ASSERT_EQ(d, 4);
    // Dropping the dot leaves 3 characters, starting at 18 - 3 = 15.
    const String ext = written.GetString().SubStr(written.GetString().GetLength() - (d - 1), d - 1);
    EXPECT_EQ(ext.GetStd(), "tif");

    Filename wanted = Filename("/out/shot").GetDirectory() + Filename("shot_Glow0007");
    // The joined name "/out/shot_Glow0007" has no dot, so the suffix is added and replaces
    // nothing.
    wanted.SetSuffix(ext);
    EXPECT_TRUE(wanted == Filename("/out/shot_Glow0007.tif"));
    EXPECT_FALSE(wanted == written);
}

}  // namespace
