// GeData and BaseContainer: typed values, deep copies, browse order and reads by ID in large
// containers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api_data.h"

namespace {

// ------------------------------------------------------------------------------------------------
// Every data type through GeData and a container.

int g_target = 0;  // an address for pointer values

// Returns a new container at each call, so tests can compare two separately built objects that
// hold the same ID, entries and order. Callers use it both as the stored value and as the expected
// one, so a change here reaches both sides at once.
BaseContainer SampleContainer() {
    BaseContainer bc(77);
    bc.SetLong(1, 5);
    bc.SetString(2, "inner");
    return bc;
}

// One row of the type table. The value is kept as a function rather than as finished data, so each
// test builds its own and a move or a write in one test cannot reach another.
struct TypeCase {
    const char* name;
    std::function<GeData()> make;
    Int32 type;
    const char* value;  // cases with the same value text make equal data
    Int32 as_long = 0;  // what GetLong answers
};

// The table serves twice: as the parameters of DataTypeTest and as the partners that
// EqualityNeedsTypeAndValue compares each value with. ExpectTypedReads repeats the payloads (2.5,
// (1,2,3), "text", serials 9 and 11) by type, so a second row of an existing type must carry the
// same payload or the expectations there need to change with it.
std::vector<TypeCase> TypeCases() {
    return {
        {"Nil", [] { return GeData(); }, DA_NIL, "nil"},
        {"Long", [] { return GeData(Int32{42}); }, DA_LONG, "42", 42},
        {"Bool", [] { return GeData::FromBool(true); }, DA_LONG, "1", 1},
        {"Real", [] { return GeData(Float{2.5}); }, DA_REAL, "2.5"},
        {"Vector", [] { return GeData(Vector(1, 2, 3)); }, DA_VECTOR, "(1,2,3)"},
        {"String", [] { return GeData(String("text")); }, DA_STRING, "text"},
        {"CString", [] { return GeData("text"); }, DA_STRING, "text"},
        {"Filename", [] { return GeData(Filename("a/b.tif")); }, DA_FILENAME, "file a/b.tif"},
        {"Container", [] { return GeData(SampleContainer()); }, DA_CONTAINER, "container"},
        {"Link",
         [] {
             BaseLink link;
             link.SetSerial(9);
             return GeData(link);
         },
         DA_ALIASLINK, "link 9"},
        {"ShaderLink",
         [] {
             // The link sits inside the custom type, so the serial is reached through the struct
             // and GetBaseLink must still answer null for this row.
             ShaderLinkData sl;
             sl.link.SetSerial(11);
             return GeData(sl);
         },
         CUSTOMDATA_SHADERLINK, "shader link 11"},
        {"Pointer", [] { return GeData::FromPointer(&g_target); }, DA_POINTER, "pointer"},
    };
}

// Reads d with every typed getter: the one of its type answers the case's value, every other one
// answers its empty value.
void ExpectTypedReads(const GeData& d, const TypeCase& c) {
    const Int32 type = c.type;
    EXPECT_EQ(d.GetType(), type);
    // No conversion between number types is expected: the Real row holds 2.5 and still has as_long
    // 0, so GetLong must answer 0 and not 2.
    EXPECT_EQ(d.GetLong(), c.as_long);
    // The expected boolean follows from as_long: 42 and 1 read as true, every row that is not a
    // Long reads as false.
    EXPECT_EQ(d.GetBool(), c.as_long != 0);
    EXPECT_EQ(d.GetReal(), type == DA_REAL ? 2.5 : 0.0);
    EXPECT_EQ(d.GetVector(), type == DA_VECTOR ? Vector(1, 2, 3) : Vector());
    EXPECT_EQ(d.GetString().GetStd(), type == DA_STRING ? "text" : "");
    EXPECT_EQ(d.GetFilename().GetString().GetStd(), type == DA_FILENAME ? "a/b.tif" : "");
    EXPECT_EQ(d.GetContainer() != nullptr, type == DA_CONTAINER);
    // The check above does not end the function when it fails, and the pointer is null for all
    // other types, so the content is compared only when there is one.
    if (d.GetContainer()) {
        EXPECT_EQ(*d.GetContainer(), SampleContainer());
    }
    EXPECT_EQ(d.GetBaseLink() != nullptr, type == DA_ALIASLINK);
    if (d.GetBaseLink()) {
        EXPECT_EQ(d.GetBaseLink()->GetSerial(), 9u);
    }
    // The cast is valid only because the requested ID is the one under which ShaderLinkData is
    // stored. A null answer stays null through static_cast and is tested below.
    auto* custom = static_cast<ShaderLinkData*>(d.GetCustomDataType(CUSTOMDATA_SHADERLINK));
    EXPECT_EQ(custom != nullptr, type == CUSTOMDATA_SHADERLINK);
    if (custom) {
        EXPECT_EQ(custom->link.GetSerial(), 11u);
    }
    // Holds for the Container row too: a built-in type cannot be reached through the getter for
    // custom types.
    EXPECT_EQ(d.GetCustomDataType(DA_CONTAINER), nullptr);
    EXPECT_EQ(d.GetPointer(), type == DA_POINTER ? &g_target : nullptr);
}

class DataTypeTest : public testing::TestWithParam<TypeCase> {};

TEST_P(DataTypeTest, GeDataReadsOnlyItsOwnType) { ExpectTypedReads(GetParam().make(), GetParam()); }

// Stores the value beside an unrelated entry and reads it back in two ways: as GeData, which must
// pass the same checks as the original, and through the typed reads of the container, which take a
// default.
TEST_P(DataTypeTest, ContainerStoresAndReadsByType) {
    const GeData value = GetParam().make();
    const Int32 type = GetParam().type;
    BaseContainer bc;
    bc.SetLong(1, -1);
    ASSERT_NE(bc.SetData(7, value), nullptr);
    EXPECT_EQ(bc.GetType(7), type);
    EXPECT_EQ(bc.GetData(7), value);
    ExpectTypedReads(bc.GetData(7), GetParam());

    // Typed container reads answer the default for another type.
    EXPECT_EQ(bc.GetLong(7, -3), type == DA_LONG ? GetParam().as_long : -3);
    EXPECT_EQ(bc.GetBool(7, false), type == DA_LONG);
    // The default differs from the 0.0 that GeData::GetReal answers for a foreign type, so a read
    // that passes on that empty value instead of the default fails here.
    EXPECT_EQ(bc.GetReal(7, -3.0), type == DA_REAL ? 2.5 : -3.0);
    EXPECT_EQ(bc.GetVector(7, Vector(9, 9, 9)),
              type == DA_VECTOR ? Vector(1, 2, 3) : Vector(9, 9, 9));
    EXPECT_EQ(bc.GetString(7, "def").GetStd(), type == DA_STRING ? "text" : "def");
    EXPECT_EQ(bc.GetFilename(7, "def").GetString().GetStd(),
              type == DA_FILENAME ? "a/b.tif" : "def");
    EXPECT_EQ(bc.GetContainerInstance(7) != nullptr, type == DA_CONTAINER);
    // This read returns a container by value, so there is no null to test for. What comes back for
    // another type only has to differ from the sample.
    EXPECT_EQ(bc.GetContainer(7) == SampleContainer(), type == DA_CONTAINER);
    EXPECT_EQ(bc.GetPointer(7), type == DA_POINTER ? &g_target : nullptr);
    EXPECT_EQ(bc.GetLong(1), -1);  // the neighbour is untouched
}

TEST_P(DataTypeTest, CopiesAndMovesKeepTheValue) {
    const GeData original = GetParam().make();
    GeData copy(original);
    EXPECT_EQ(copy, original);
    // The target already holds a Long, so the assignment has to replace both the type and the
    // value instead of filling an empty object.
    GeData assigned(Int32{3});
    assigned = original;
    EXPECT_EQ(assigned, original);
    GeData moved(std::move(copy));
    EXPECT_EQ(moved, original);
    EXPECT_EQ(copy.GetType(), DA_NIL);  // NOLINT: a moved-from GeData holds nothing
}

// Compares the value with every row of the table, itself included. Equality is expected exactly
// where the value texts match, which across different rows happens only for String and CString,
// both "text".
TEST_P(DataTypeTest, EqualityNeedsTypeAndValue) {
    const GeData value = GetParam().make();
    for (const TypeCase& other : TypeCases()) {
        SCOPED_TRACE(other.name);
        // Wrapping one side in std::string makes this a comparison of characters. Two plain const
        // char pointers would be compared by address.
        EXPECT_EQ(other.make() == value, std::string(other.value) == GetParam().value);
    }
}

// The row name becomes the last part of the test name, so it has to be unique in the table and
// made of letters, digits or underscores, as the test framework demands.
INSTANTIATE_TEST_SUITE_P(AllTypes, DataTypeTest, testing::ValuesIn(TypeCases()),
                         [](const testing::TestParamInfo<TypeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DataEqualityTest, ComparesValuesDeeply) {
    BaseLink a;
    a.SetSerial(5);
    BaseLink b;
    b.SetSerial(6);
    EXPECT_EQ(GeData(a), GeData(a));
    EXPECT_NE(GeData(a), GeData(b));
    EXPECT_NE(GeData(Int32{1}), GeData(Float{1.0}));
    EXPECT_NE(GeData(String("a/b")), GeData(Filename("a/b")));
    // Filenames compare in a normalized form: the doubled and the trailing separator in "a//b/"
    // make no difference to "a/b".
    EXPECT_EQ(GeData(Filename("a//b/")), GeData(Filename("a/b")));

    // Two containers built separately are equal until one string inside y changes, which shows
    // that the comparison looks at the entries and not at object identity.
    BaseContainer x = SampleContainer();
    BaseContainer y = SampleContainer();
    EXPECT_EQ(GeData(x), GeData(y));
    *y.GetDataPointer(2) = GeData("changed");
    EXPECT_NE(GeData(x), GeData(y));
}

TEST(DataEqualityTest, ContainersCompareIdAndOrder) {
    BaseContainer a(1);
    a.SetLong(1, 10);
    a.SetLong(2, 20);
    BaseContainer b(1);
    b.SetLong(2, 20);
    b.SetLong(1, 10);
    EXPECT_NE(a, b);  // same entries, other order
    BaseContainer c = a;
    EXPECT_EQ(a, c);
    // With the entries still identical, the container ID alone makes the two differ. It is set
    // back below so that the next difference comes from the entries only.
    c.SetId(2);
    EXPECT_NE(a, c);
    c.SetId(1);
    // Adds a second entry with the same ID and value as the first. Every read by ID still agrees
    // between a and c, so only a comparison of the whole entry list, three against two, tells them
    // apart.
    c.InsData(1, GeData(Int32{10}));
    EXPECT_NE(a, c);
}

// ------------------------------------------------------------------------------------------------
// Deep copies: every way of copying a container must leave the copy independent at every level.

BaseContainer Nested() {
    // Built from the inside out, each level complete before it is stored in the next. The result
    // is container 1, whose entry 10 holds container 2, whose entry 20 holds container 3, whose
    // entry 30 is 1. The locals end with this function, so the returned container must own all its
    // levels.
    BaseContainer innermost(3);
    innermost.SetLong(30, 1);
    BaseContainer inner(2);
    inner.SetContainer(20, innermost);
    BaseContainer outer(1);
    outer.SetContainer(10, inner);
    outer.SetString(11, "outer");
    return outer;
}

// Follows entries 10 and 20 of a Nested container and returns a pointer into bc, so a write
// through it changes bc itself. The result is null when either level is missing.
BaseContainer* Innermost(BaseContainer& bc) {
    BaseContainer* inner = bc.GetContainerInstance(10);
    return inner ? inner->GetContainerInstance(20) : nullptr;
}

// Runs each way of copying on a fresh original, then writes to the innermost level of each side in
// turn. A level shared between the two would show the write on the other side.
TEST(DeepCopyTest, EveryCopyIsIndependent) {
    struct Way {
        const char* name;
        std::function<BaseContainer(const BaseContainer&)> copy;
    };
    const std::vector<Way> ways = {
        {"copy constructor", [](const BaseContainer& bc) { return BaseContainer(bc); }},
        {"assignment",
         [](const BaseContainer& bc) {
             // The destination starts with another ID and an entry 5 that the source lacks. The
             // checks for ID 1 and for an absent entry 5 then prove that the old content was
             // replaced and not merged.
             BaseContainer dest(99);
             dest.SetLong(5, 5);
             dest = bc;
             return dest;
         }},
        {"CopyTo",
         [](const BaseContainer& bc) {
             BaseContainer dest(99);
             dest.SetLong(5, 5);
             bc.CopyTo(&dest, 0, nullptr);
             return dest;
         }},
        {"GetContainer",
         [](const BaseContainer& bc) {
             // The content passes through two steps here, into the holder and out again by value.
             // The holder is gone when the result is checked, so the result cannot depend on it.
             BaseContainer holder;
             holder.SetContainer(1, bc);
             return holder.GetContainer(1);
         }},
        {"GeData copy",
         [](const BaseContainer& bc) {
             const GeData d(bc);
             const GeData copy(d);  // NOLINT: the copy is what is tested
             return *copy.GetContainer();
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        BaseContainer original = Nested();
        BaseContainer copy = way.copy(original);
        EXPECT_EQ(copy, original);
        EXPECT_EQ(copy.GetId(), 1);
        EXPECT_EQ(copy.GetType(5), DA_NIL);  // nothing of an earlier content survives

        // Original to copy: entry 30 becomes 2 here and must stay 1 in the copy. The write to
        // entry 31 below tests the opposite direction.
        Innermost(original)->SetLong(30, 2);
        ASSERT_NE(Innermost(copy), nullptr);
        EXPECT_EQ(Innermost(copy)->GetLong(30), 1);
        Innermost(copy)->SetLong(31, 3);
        EXPECT_EQ(Innermost(original)->GetType(31), DA_NIL);
    }
}

TEST(DeepCopyTest, ValuesTakenFromTheSameContainer) {
    BaseContainer bc;
    bc.SetContainer(1, SampleContainer());
    // The value handed in lives in bc: storing it must copy before bc changes.
    for (Int32 i = 2; i < 40; ++i) ASSERT_NE(bc.InsData(i, bc.GetData(i - 1)), nullptr);
    // Entry 39 is the end of a chain of 38 copies that began at entry 1, so a value damaged at any
    // step is carried on to this check.
    EXPECT_EQ(bc.GetContainer(39), SampleContainer());
    // The source and the target are the same entry, so SetData must not release the old value
    // before it has taken the new one.
    ASSERT_NE(bc.SetData(1, bc.GetData(1)), nullptr);
    EXPECT_EQ(bc.GetContainer(1), SampleContainer());

    // The outer container owns the value that is assigned to d next. Releasing it first would
    // destroy the source, so the assignment has to secure the new value before it drops the old
    // one. ID 2 below shows that the inner container took its place.
    GeData d(Nested());
    d = *d.GetContainer()->GetDataPointer(10);  // a value that d itself holds
    ASSERT_NE(d.GetContainer(), nullptr);
    EXPECT_EQ(d.GetContainer()->GetId(), 2);
}

// A value written through a pointer into a container, copied or moved from another entry, keeps
// the entry it is written to: the entry's ID stays, and reads by ID find every entry.
TEST(DeepCopyTest, ValuesWrittenIntoEntriesKeepTheirIds) {
    // The larger count matches the largest filler in the order tests, so the writes are also tried
    // on a container whose reads go through the index. The count must be at least 4, because
    // entries 10 to 40 are written below.
    for (const Int32 count : {4, 40}) {
        SCOPED_TRACE(count);
        BaseContainer bc;
        for (Int32 i = 1; i <= count; ++i) bc.SetLong(i * 10, i);
        BaseContainer other;
        other.SetString(7, "text");
        *bc.GetDataPointer(10) = bc.GetData(20);
        *bc.GetDataPointer(30) = other.GetData(7);
        GeData moved = other.GetData(7);
        *bc.GetDataPointer(40) = std::move(moved);
        // Taken before position 1, which is entry 20, is overwritten, so it keeps the value 2.
        // Stored under ID 5, it must not bring the ID 20 along.
        const GeData copy = *bc.GetDataPointer(20);
        bc.InsData(5, copy);
        *bc.GetIndexData(1) = GeData(Vector(1, 2, 3));
        for (Int32 i = 1; i <= count; ++i) EXPECT_EQ(bc.GetIndexId(i - 1), i * 10);
        EXPECT_EQ(bc.GetIndexId(count), 5);
        // Entry 10 received the 2 of entry 20 as a copy, so it keeps that value although entry 20
        // has since become a vector.
        EXPECT_EQ(bc.GetLong(10), 2);
        EXPECT_EQ(bc.GetString(30), "text");
        EXPECT_EQ(bc.GetString(40), "text");
        EXPECT_EQ(bc.GetVector(20), Vector(1, 2, 3));
        EXPECT_EQ(bc.GetLong(5), 2);
        // Copying out of the other container leaves its own entry ID alone.
        EXPECT_EQ(other.GetIndexId(0), 7);
    }
}

TEST(DeepCopyTest, FlushAllKeepsTheId) {
    BaseContainer bc = Nested();
    bc.FlushAll();
    EXPECT_EQ(bc.GetCount(), 0);
    EXPECT_EQ(bc.GetId(), 1);
    EXPECT_EQ(bc.GetType(10), DA_NIL);
}

// ------------------------------------------------------------------------------------------------
// Order of entries. Each scenario runs on an empty container and on one that already holds enough
// entries to be indexed, so scanning and index both get checked.

using Entries = std::vector<std::pair<Int32, Int32>>;  // (id, value) in browse order

// Flattens a container into pairs that can be compared in one step. Values are read with GetLong,
// so the result is meaningful for containers of Long entries only; other types would appear as 0.
Entries Browse(const BaseContainer& bc) {
    Entries out;
    BrowseContainer browse(&bc);
    Int32 id = 0;
    GeData* data = nullptr;
    while (browse.GetNext(&id, &data)) out.emplace_back(id, data->GetLong());
    return out;
}

// The value a read by ID must answer: the first entry with that ID.
void ExpectReadsMatch(const BaseContainer& bc, const Entries& expected) {
    // A later duplicate is checked against the first entry with its ID. For {1,10}, {3,31},
    // {2,20}, {3,30}, both entries with ID 3 expect 31.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto first = std::find_if(expected.begin(), expected.end(), [&](const auto& e) {
            return e.first == expected[i].first;
        });
        ASSERT_EQ(bc.GetLong(expected[i].first, -1), first->second) << "id " << expected[i].first;
    }
}

// A scenario that edits a container, with the entries it must leave at the end and the IDs that
// must not be found afterwards.
struct OrderCase {
    const char* name;
    std::function<void(BaseContainer&)> run;
    Entries expected;  // after the filler entries
    std::vector<Int32> absent;
};

class OrderTest : public testing::TestWithParam<std::pair<OrderCase, Int32>> {};

TEST_P(OrderTest, BrowseOrderAndReads) {
    const auto& [c, filler] = GetParam();
    BaseContainer bc(5);
    Entries expected;
    for (Int32 i = 0; i < filler; ++i) {
        // Filler IDs start at 100000, far from the single-digit IDs of the scenarios, so no
        // scenario can replace, remove or duplicate a filler entry by accident.
        bc.SetLong(100000 + i, i);
        expected.emplace_back(100000 + i, i);
    }
    c.run(bc);
    // The fillers keep their place at the front, since the scenarios append or insert after
    // entries of their own.
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(Browse(bc), expected);
    ExpectReadsMatch(bc, expected);
    for (Int32 id : c.absent) {
        EXPECT_EQ(bc.GetDataPointer(id), nullptr) << id;
        EXPECT_EQ(bc.GetType(id), DA_NIL) << id;
    }
    EXPECT_EQ(bc.GetId(), 5);
}

std::vector<OrderCase> OrderCases() {
    return {
        {"SetKeepsFirstSetOrder",
         [](BaseContainer& bc) {
             bc.SetLong(5, 50);
             bc.SetLong(1, 10);
             bc.SetLong(3, 30);
         },
         {{5, 50}, {1, 10}, {3, 30}},
         {2}},
        {"SetReplacesInPlace",
         [](BaseContainer& bc) {
             bc.SetLong(5, 50);
             bc.SetLong(1, 10);
             bc.SetLong(3, 30);
             bc.SetLong(1, 11);
         },
         {{5, 50}, {1, 11}, {3, 30}},
         {}},
        {"InsDataAppendsDuplicates",
         [](BaseContainer& bc) {
             // Zero is an ordinary entry ID here and must be stored, duplicated and found like any
             // other.
             bc.SetLong(0, 1);
             bc.InsData(0, GeData(Int32{2}));
             bc.InsData(4, GeData(Int32{40}));
             bc.SetLong(0, 3);  // replaces the first of the two
         },
         {{0, 3}, {0, 2}, {4, 40}},
         {}},
        {"InsDataAfterAnEntry",
         [](BaseContainer& bc) {
             bc.SetLong(1, 10);
             bc.SetLong(2, 20);
             // Each anchor is looked up right before its use, so no pointer into the container is
             // kept across an insertion. The second call inserts behind the last entry.
             bc.InsDataAfter(9, GeData(Int32{90}), bc.GetDataPointer(1));
             bc.InsDataAfter(8, GeData(Int32{80}), bc.GetDataPointer(2));
         },
         {{1, 10}, {9, 90}, {2, 20}, {8, 80}},
         {}},
        {"InsDataAfterPutsADuplicateFirst",
         [](BaseContainer& bc) {
             bc.SetLong(1, 10);
             bc.SetLong(2, 20);
             bc.SetLong(3, 30);
             // The new entry 3 lands in front of the older one, so a read of ID 3 must change its
             // answer from 30 to 31. An index that went on pointing at the older entry would fail.
             bc.InsDataAfter(3, GeData(Int32{31}), bc.GetDataPointer(1));
         },
         {{1, 10}, {3, 31}, {2, 20}, {3, 30}},
         {}},
        {"InsDataAfterNullOrForeignAppends",
         [](BaseContainer& bc) {
             bc.SetLong(1, 10);
             // This value stands alone and is no entry of bc, so it marks no position and the
             // insertion falls back to appending, as it does for null.
             const GeData foreign(Int32{0});
             bc.InsDataAfter(2, GeData(Int32{20}), nullptr);
             bc.InsDataAfter(3, GeData(Int32{30}), &foreign);
         },
         {{1, 10}, {2, 20}, {3, 30}},
         {}},
        {"RemoveDataTakesTheFirst",
         [](BaseContainer& bc) {
             bc.SetLong(1, 10);
             bc.SetLong(2, 20);
             bc.InsData(1, GeData(Int32{11}));
             // The 10 goes and the later duplicate 11 stays, so reads of ID 1 must move on to it.
             // Removing an ID that is absent answers false and changes nothing.
             EXPECT_TRUE(bc.RemoveData(1));
             EXPECT_FALSE(bc.RemoveData(7));
         },
         {{2, 20}, {1, 11}},
         {7}},
        {"RemoveThenSetAppends",
         [](BaseContainer& bc) {
             bc.SetLong(1, 10);
             bc.SetLong(2, 20);
             bc.RemoveData(1);
             bc.SetLong(1, 12);
         },
         {{2, 20}, {1, 12}},
         {}},
    };
}

// Crosses the 8 scenarios with 3 filler counts, which gives 24 tests.
std::vector<std::pair<OrderCase, Int32>> OrderParams() {
    std::vector<std::pair<OrderCase, Int32>> params;
    for (const OrderCase& c : OrderCases())
        for (Int32 filler : {0, 15, 40}) params.emplace_back(c, filler);
    return params;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, OrderTest, testing::ValuesIn(OrderParams()),
                         [](const testing::TestParamInfo<std::pair<OrderCase, Int32>>& info) {
                             // The filler count keeps the names of one scenario apart, as in
                             // SetReplacesInPlace_after15.
                             return std::string(info.param.first.name) + "_after" +
                                    std::to_string(info.param.second);
                         });

TEST(IndexAccessTest, PositionsInBrowseOrder) {
    BaseContainer bc;
    bc.SetLong(7, 70);
    bc.SetString(3, "three");
    EXPECT_EQ(bc.GetIndexId(0), 7);
    EXPECT_EQ(bc.GetIndexId(1), 3);
    ASSERT_NE(bc.GetIndexData(1), nullptr);
    EXPECT_EQ(bc.GetIndexData(1)->GetString().GetStd(), "three");
    // With two entries, 2 is the first position past the end. An ID of 0 is also a valid entry ID,
    // so only the null from GetIndexData tells an outside position for certain.
    for (Int32 outside : {-1, 2, 1000}) {
        EXPECT_EQ(bc.GetIndexId(outside), 0);
        EXPECT_EQ(bc.GetIndexData(outside), nullptr);
        EXPECT_EQ(std::as_const(bc).GetIndexData(outside), nullptr);
    }
    // Values reached by position are the stored ones.
    *bc.GetIndexData(0) = GeData(Int32{71});
    EXPECT_EQ(bc.GetLong(7), 71);
}

TEST(IndexAccessTest, BrowseResetAndEmpty) {
    BaseContainer bc;
    BrowseContainer empty(&bc);
    Int32 id = -1;
    GeData* data = nullptr;
    EXPECT_FALSE(empty.GetNext(&id, &data));
    BrowseContainer none(nullptr);
    EXPECT_FALSE(none.GetNext(&id, &data));

    bc.SetLong(4, 1);
    BrowseContainer browse(&bc);
    ASSERT_TRUE(browse.GetNext(&id, &data));
    EXPECT_FALSE(browse.GetNext(&id, &data));
    // The browser has already reached its end, so the next call succeeds only if Reset takes it
    // back to the first entry.
    browse.Reset();
    ASSERT_TRUE(browse.GetNext(&id, &data));
    EXPECT_EQ(id, 4);
    // Browsing hands out the stored value itself and not a copy, so a write through the pointer
    // would change the container.
    EXPECT_EQ(data, bc.GetDataPointer(4));
}

TEST(LinkEntryTest, StoresTheSerial) {
    BaseContainer bc;
    // Setting a null link still creates an entry of link type, with serial 0. An empty link and an
    // absent entry therefore differ by type, although GetLink answers null for both.
    bc.SetLink(3, nullptr);
    EXPECT_EQ(bc.GetType(3), DA_ALIASLINK);
    ASSERT_NE(bc.GetData(3).GetBaseLink(), nullptr);
    EXPECT_EQ(bc.GetData(3).GetBaseLink()->GetSerial(), 0u);
    EXPECT_EQ(bc.GetLink(3, nullptr), nullptr);
    bc.SetLong(4, 1);
    EXPECT_EQ(bc.GetLink(4, nullptr), nullptr);  // not a link
    EXPECT_EQ(bc.GetLink(5, nullptr), nullptr);  // absent
}

// ------------------------------------------------------------------------------------------------
// Large containers and the index behind reads by ID: random edits checked against a plain model.

// Distinct IDs spread over the whole range, negative ones too.
Int32 ScrambledId(Int32 i) { return static_cast<Int32>(static_cast<UInt32>(i) * 2654435761u); }

// The reference for the random edits: a plain list in browse order, searched from the front. It
// has no index, so its answers cannot share a fault with the one being tested.
struct Model {
    Entries entries;

    std::vector<std::pair<Int32, Int32>>::iterator First(Int32 id) {
        return std::find_if(entries.begin(), entries.end(),
                            [id](const auto& e) { return e.first == id; });
    }
};

// Applies one random edit to both the container and the model. IDs come from [0, id_range).
void RandomEdit(std::mt19937& rng, BaseContainer& bc, Model& model, Int32 id_range) {
    // The draws stand in separate statements, which fixes their order. Drawing them as arguments
    // of one call would leave the order to the compiler and make runs differ.
    const Int32 id = static_cast<Int32>(rng() % static_cast<UInt32>(id_range));
    const Int32 value = static_cast<Int32>(rng() % 1000000);
    switch (rng() % 5) {
        case 0: {
            ASSERT_NE(bc.SetData(id, GeData(value)), nullptr);
            auto it = model.First(id);
            if (it != model.entries.end())
                it->second = value;
            else
                model.entries.emplace_back(id, value);
            break;
        }
        case 1:
            ASSERT_NE(bc.InsData(id, GeData(value)), nullptr);
            model.entries.emplace_back(id, value);
            break;
        case 2: {
            // An empty container has no position to insert after, and the modulo below would
            // divide by zero.
            if (model.entries.empty()) break;
            const std::size_t at = rng() % model.entries.size();
            // The same position selects the anchor on both sides. With at = 2 the new entry
            // becomes number 3, counted from zero, in the container and in the model.
            ASSERT_NE(bc.InsDataAfter(id, GeData(value), bc.GetIndexData(static_cast<Int32>(at))),
                      nullptr);
            model.entries.insert(model.entries.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                 {id, value});
            break;
        }
        // The argument runs from -8 to 55, so Reserve also gets negative values, zero and sizes
        // below the current count.
        case 3:
            // Room for entries changes nothing that can be read.
            bc.Reserve(static_cast<Int32>(rng() % 64) - 8);
            break;
        default: {
            auto it = model.First(id);
            // The return value must say whether there was an entry to remove. The model is
            // searched before it is changed, so both sides judge the same state.
            ASSERT_EQ(bc.RemoveData(id), it != model.entries.end());
            if (it != model.entries.end()) model.entries.erase(it);
            break;
        }
    }
}

// Compares count, order and reads by ID separately. Every ID in the range is read, absent ones
// included. Stored values lie between 0 and 999999, so the default -1 can only mean that no entry
// was found.
void ExpectMatchesModel(const BaseContainer& bc, const Model& model, Int32 id_range) {
    ASSERT_EQ(bc.GetCount(), static_cast<Int32>(model.entries.size()));
    ASSERT_EQ(Browse(bc), model.entries);
    for (Int32 id = 0; id < id_range; ++id) {
        const auto it = std::find_if(model.entries.begin(), model.entries.end(),
                                     [id](const auto& e) { return e.first == id; });
        ASSERT_EQ(bc.GetLong(id, -1), it == model.entries.end() ? -1 : it->second) << "id " << id;
    }
}

// Small ID ranges keep the container moving across the size where the index starts, with many
// duplicates and removals.
TEST(LargeContainerTest, RandomEditsAcrossTheIndexThreshold) {
    for (Int32 id_range : {8, 24, 40, 200}) {
        SCOPED_TRACE(id_range);
        // Seeding with the range gives each range its own fixed sequence, so a failing step comes
        // back on the next run.
        std::mt19937 rng(static_cast<unsigned>(id_range));
        BaseContainer bc;
        Model model;
        for (int step = 0; step < 3000; ++step) {
            RandomEdit(rng, bc, model, id_range);
            // A fatal assertion inside a helper leaves only the helper. Without this check the
            // loop would go on with a container and a model that no longer agree.
            if (HasFatalFailure()) return;
            // The full comparison walks the whole container and searches the model for each ID, so
            // it runs on every fiftieth step and once more after the loop.
            if (step % 50 == 0) ExpectMatchesModel(bc, model, id_range);
            if (HasFatalFailure()) return;
        }
        ExpectMatchesModel(bc, model, id_range);
    }
}

TEST(LargeContainerTest, HundredThousandEntriesWithRemovalsInTheMiddle) {
    constexpr Int32 kCount = 100000;
    BaseContainer bc;
    // Each entry is found as soon as it is set, positions past 65 535 among them.
    for (Int32 i = 0; i < kCount; ++i) {
        // ScrambledId multiplies by an odd number modulo 2 to the 32, which maps different inputs
        // to different IDs. Each call therefore adds an entry and none replaces one, as the count
        // below requires.
        bc.SetLong(ScrambledId(i), i);
        ASSERT_EQ(bc.GetLong(ScrambledId(i), -1), i) << i;
    }
    ASSERT_EQ(bc.GetCount(), kCount);

    // Remove a block from the middle and every eleventh entry around it.
    auto removed = [](Int32 i) {
        // Indices 50000 to 50299 all go. Around them only multiples of 11 do: 45001 is 11 times
        // 4091 and goes, 45002 stays.
        return (i >= 50000 && i < 50300) || (i >= 45000 && i < 55000 && i % 11 == 0);
    };
    for (Int32 i = 45000; i < 55000; ++i) {
        if (removed(i)) {
            ASSERT_TRUE(bc.RemoveData(ScrambledId(i)));
        }
    }
    // A second entry under an existing ID and an insertion in the middle.
    bc.InsData(ScrambledId(5), GeData(Int32{-5}));
    // The loop stopped at kCount - 1, so this ID is new. The anchor 20000 lies outside the removed
    // range; if it were missing, the null pointer would turn the insertion into an append.
    bc.InsDataAfter(ScrambledId(kCount), GeData(Int32{kCount}),
                    bc.GetDataPointer(ScrambledId(20000)));

    // Starts at 2 for the duplicate of entry 5 and the entry inserted after 20000, which the loop
    // over the original indices does not count.
    Int32 expected_count = 2;
    for (Int32 i = 0; i < kCount; ++i) {
        const Int32 id = ScrambledId(i);
        if (removed(i)) {
            ASSERT_EQ(bc.GetDataPointer(id), nullptr) << i;
        } else {
            // Index 5 still answers 5 here, because the duplicate with -5 was appended behind the
            // original.
            ASSERT_EQ(bc.GetLong(id, -1), i) << i;
            ++expected_count;
        }
    }
    EXPECT_EQ(bc.GetCount(), expected_count);
    EXPECT_EQ(bc.GetLong(ScrambledId(kCount)), kCount);

    // Browse order: the inserted entry follows entry 20000, the duplicate comes last.
    Int32 previous = -1;
    BrowseContainer browse(&bc);
    Int32 id = 0;
    GeData* data = nullptr;
    Int32 position = 0;
    while (browse.GetNext(&id, &data)) {
        // Values equal the original indices, so the value seen last identifies the entry just
        // passed. The start value -1 matches no entry before the first one.
        if (previous == 20000) {
            EXPECT_EQ(data->GetLong(), kCount);
        }
        if (position == expected_count - 1) {
            EXPECT_EQ(data->GetLong(), -5);
        }
        previous = data->GetLong();
        ++position;
    }

    // Removing the first of two entries makes the second one answer.
    ASSERT_TRUE(bc.RemoveData(ScrambledId(5)));
    EXPECT_EQ(bc.GetLong(ScrambledId(5)), -5);

    // A copy answers the same reads.
    const BaseContainer copy = bc;
    for (Int32 i = 0; i < kCount; i += 97)
        ASSERT_EQ(copy.GetLong(ScrambledId(i), -1), bc.GetLong(ScrambledId(i), -1)) << i;
}

TEST(LargeContainerTest, ContainerInstancesInARegistry) {
    // A registry of nodes: one sub-container per entry, read back by ID.
    BaseContainer registry;
    for (Int32 i = 0; i < 5000; ++i) {
        // Each sub-container carries its plain index as its own ID, while the registry files it
        // under the scrambled one. A lookup that lands on the wrong entry is then visible from the
        // ID and from entry 1.
        BaseContainer entry(i);
        entry.SetLong(1, i * 2);
        registry.SetContainer(ScrambledId(i), entry);
    }
    // Removing every second entry leaves 2500 and shifts the position of each one that remains, so
    // the reads below fail if lookups still rely on the old positions.
    for (Int32 i = 0; i < 5000; i += 2) ASSERT_TRUE(registry.RemoveData(ScrambledId(i)));
    for (Int32 i = 0; i < 5000; ++i) {
        // The constant view selects the read-only overload, which must answer null for a removed
        // entry.
        const BaseContainer* entry = std::as_const(registry).GetContainerInstance(ScrambledId(i));
        if (i % 2 == 0) {
            ASSERT_EQ(entry, nullptr) << i;
        } else {
            ASSERT_NE(entry, nullptr) << i;
            EXPECT_EQ(entry->GetId(), i);
            EXPECT_EQ(entry->GetLong(1), i * 2);
        }
    }
}

// Render threads read one container at once; reads must not change anything inside it.
TEST(ContainerThreadTest, ConcurrentReadsAgree) {
    // The small container and the large one cover reads with and without the index. An index built
    // or repaired on the first read would be a write shared by all threads.
    for (Int32 size : {8, 20000}) {
        SCOPED_TRACE(size);
        // Filled completely before the first thread starts and left unchanged until all have
        // joined, so the threads do nothing but read.
        BaseContainer bc;
        for (Int32 i = 0; i < size; ++i) bc.SetLong(ScrambledId(i), i);
        // Each thread counts in its own element, and the vector is not resized while they run, so
        // the counters need no lock.
        std::vector<int> wrong(4, 0);
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t) {
            // The thread number is captured by value because the loop variable changes while the
            // threads run. The container and the counters are captured by reference and outlive
            // the threads, which are joined within the same pass.
            readers.emplace_back([&bc, &wrong, t, size] {
                for (int round = 0; round < 3; ++round)
                    for (Int32 i = t; i < size; ++i)
                        if (bc.GetLong(ScrambledId(i), -1) != i) ++wrong[t];
            });
        }
        // Joining has to come before the counters are read, and before the vector is destroyed:
        // destroying a thread that is still joinable ends the program.
        for (std::thread& r : readers) r.join();
        for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    }
}

}  // namespace
