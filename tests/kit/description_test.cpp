// Descriptions: the static description of a type as its resource gives it (order, groups, keys,
// DescIDs), dynamic entries, browsing, and the default containers of the data types.
#include <gtest/gtest.h>

#include <vector>

#include "../fixtures/probe_type.h"
#include "api_description.h"

namespace {

// Keeps the container by value, not as the pointer GetNext hands out, so a row can be read after
// browsing has ended.
struct Browsed {
    DescID id;
    DescID group;
    BaseContainer bc;
};

// Walks the description from BrowseInit until GetNext returns false, copying each entry in the
// order it is delivered. The handle must go back through BrowseFree before returning.
std::vector<Browsed> Browse(Description* desc) {
    std::vector<Browsed> all;
    void* handle = desc->BrowseInit();
    const BaseContainer* bc = nullptr;
    DescID id, group;
    while (desc->GetNext(handle, &bc, id, group)) all.push_back({id, group, *bc});
    desc->BrowseFree(handle);
    // BrowseFree is expected to reset the caller's handle, so that it cannot be used again by
    // mistake.
    EXPECT_EQ(handle, nullptr);
    return all;
}

// Gives each test the registered probe type and a freshly allocated description. Nothing is loaded
// here, so each test chooses what to load.
class DescriptionOfProbe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::RegisterProbeType());
        desc = Description::Alloc();
        ASSERT_TRUE(desc);
    }
    void TearDown() override {
        Description::Free(desc);
        EXPECT_EQ(desc, nullptr);
        // Registration outlives the fixture object, so the type is forgotten here and the next
        // SetUp can register the same id again.
        kit::ForgetPluginTypes();
    }
    Description* desc = nullptr;
};

// Serves both as the type to load and as the creator expected in each DescLevel of its entries.
constexpr Int32 T = test::kProbeType;

TEST_F(DescriptionOfProbe, ParametersInResourceOrderWithTheirGroupsAndDataTypes) {
    ASSERT_TRUE(desc->LoadDescription(T));
    const std::vector<Browsed> all = Browse(desc);
    struct Row {
        Int32 id, dtype, group;
    };
    // One row per entry in browsing order. A group of 0 means top level: 1001 lies in group 1000,
    // while 1003 comes after that group and lies in none.
    const Row expected[] = {
        {1000, DTYPE_GROUP, 0},  {1001, DA_REAL, 1000},  {1002, DA_LONG, 1000},
        {1003, DA_ALIASLINK, 0}, {1004, DTYPE_BOOL, 0},  {1005, DA_ALIASLINK, 0},
        {1006, DTYPE_COLOR, 0},  {1007, DA_FILENAME, 0},
    };
    // Must stop the test on a mismatch, because the loop below uses one index for both arrays.
    ASSERT_EQ(all.size(), std::size(expected));
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        ASSERT_EQ(all[i].id.GetDepth(), 1);
        EXPECT_EQ(all[i].id[0].id, expected[i].id);
        EXPECT_EQ(all[i].id[0].dtype, expected[i].dtype);
        EXPECT_EQ(all[i].id[0].creator, T);
        // Top level is reported as an empty DescID of depth 0, not as a level whose id is 0.
        if (expected[i].group == 0) {
            EXPECT_EQ(all[i].group.GetDepth(), 0);
        } else {
            EXPECT_EQ(all[i].group, DescID(DescLevel(expected[i].group, DTYPE_GROUP, T)));
        }
    }
    // The group counts as an entry of its own: one group and seven parameters make 8.
    EXPECT_EQ(desc->GetCount(), 8);
}

TEST_F(DescriptionOfProbe, ContainersCarryTheResourceKeys) {
    ASSERT_TRUE(desc->LoadDescription(T));
    // The bare id is enough to find an entry; the lookup of 1001 below spells out data type and
    // creator as well, and both must then agree.
    const BaseContainer* group = desc->GetParameterI(DescID(1000), nullptr);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->GetString(DESC_NAME), String("Probe"));  // string 20010
    EXPECT_EQ(group->GetString(DESC_SHORT_NAME), String("Probe"));

    const BaseContainer* strength =
        desc->GetParameterI(DescID(DescLevel(1001, DA_REAL, T)), nullptr);
    ASSERT_TRUE(strength);
    EXPECT_EQ(strength->GetData(DESC_DEFAULT), GeData(0.5));
    EXPECT_EQ(strength->GetData(DESC_MIN), GeData(0.0));  // a real's bounds are reals
    EXPECT_EQ(strength->GetData(DESC_MAX), GeData(1.0));
    EXPECT_EQ(strength->GetLong(DESC_CUSTOMGUI), kit::CUSTOMGUI_REAL);
    EXPECT_TRUE(strength->GetBool(DESC_ANIMATE));

    const BaseContainer* mode = desc->GetParameterI(DescID(1002), nullptr);
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->GetLong(DESC_CUSTOMGUI), CUSTOMGUI_CYCLE);
    // The choices form a container inside the entry's container, keyed by the parameter's value:
    // value 1 shows "One" and value 2 shows "Two".
    const BaseContainer cycle = mode->GetContainer(DESC_CYCLE);
    ASSERT_EQ(cycle.GetCount(), 2);
    EXPECT_EQ(cycle.GetIndexId(0), 1);
    EXPECT_EQ(cycle.GetString(1), String("One"));
    EXPECT_EQ(cycle.GetString(2), String("Two"));  // string 20013

    const BaseContainer* source = desc->GetParameterI(DescID(1003), nullptr);
    ASSERT_TRUE(source);
    // 1003 and 1005 share the data type DA_ALIASLINK. What tells them apart is this flag and the
    // accepted base type, Xbase here and Mbase for 1005.
    EXPECT_TRUE(source->GetBool(DESC_SHADERLINKFLAG));
    EXPECT_EQ(source->GetLong(DESC_ACCEPT), Xbase);

    const BaseContainer* enabled = desc->GetParameterI(DescID(1004), nullptr);
    EXPECT_EQ(enabled->GetString(DESC_NAME), String("Enabled"));
    EXPECT_EQ(enabled->GetString(DESC_SHORT_NAME), String("On"));
    EXPECT_TRUE(enabled->GetBool(DESC_REMOVEABLE));
    EXPECT_EQ(enabled->GetLong(DESC_CUSTOMGUI), CUSTOMGUI_BOOL);

    const BaseContainer* target = desc->GetParameterI(DescID(1005), nullptr);
    EXPECT_EQ(target->GetLong(DESC_ACCEPT), Mbase);
    EXPECT_FALSE(target->GetBool(DESC_SHADERLINKFLAG));
    EXPECT_TRUE(target->GetBool(kit::DESC_DISABLED));
    EXPECT_FALSE(target->GetBool(DESC_REMOVEABLE));

    // A level whose data type or creator differs does not match.
    EXPECT_EQ(desc->GetParameterI(DescID(DescLevel(1001, DA_LONG)), nullptr), nullptr);
    // The type is left at 0 here, so the creator alone causes the mismatch: the entry was made by
    // T, not by Mmaterial.
    EXPECT_EQ(desc->GetParameterI(DescID(DescLevel(1001, 0, Mmaterial)), nullptr), nullptr);
    EXPECT_EQ(desc->GetParameterI(DescID(4242), nullptr), nullptr);
}

TEST_F(DescriptionOfProbe, DynamicEntriesReplaceOrAppend) {
    ASSERT_TRUE(desc->LoadDescription(T));
    BaseContainer bc = GetCustomDataTypeDefault(DTYPE_BOOL);
    bc.SetString(DESC_NAME, "Extra");
    // The last argument is the parent group. Id 5000 is new, so the entry is appended at the end,
    // although its group 1000 stands first.
    ASSERT_TRUE(desc->SetParameter(DescID(DescLevel(5000, DTYPE_BOOL, 0)), bc, DescID(1000)));
    bc.SetString(DESC_NAME, "Renamed strength");
    // Id 1001 exists already, so its entry is replaced where it stands, at index 1. The empty
    // group also moves it from group 1000 to the top level.
    ASSERT_TRUE(desc->SetParameter(DescID(1001), bc, DescID()));
    // An empty DescID has no level that could identify an entry, so it is refused.
    EXPECT_FALSE(desc->SetParameter(DescID(), bc, DescID()));

    const std::vector<Browsed> all = Browse(desc);
    // Eight static entries plus the appended 5000; the replacement of 1001 adds none.
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(all[1].bc.GetString(DESC_NAME), String("Renamed strength"));
    EXPECT_EQ(all[1].group.GetDepth(), 0);
    EXPECT_EQ(all[8].id[0].id, 5000);
    EXPECT_EQ(all[8].group[0].id, 1000);

    // Entries may be changed in place, as a drop-down list grows.
    BaseContainer* mode = desc->GetParameterI(DescID(1002), nullptr);
    ASSERT_TRUE(mode);
    // GetContainerInstance gives access to the stored sub-container itself, so the new choice
    // lands in the description, as the fresh lookup on the next line confirms.
    mode->GetContainerInstance(DESC_CYCLE)->SetString(7, "Seven");
    EXPECT_EQ(desc->GetParameter(DescID(1002))->GetContainer(DESC_CYCLE).GetString(7),
              String("Seven"));

    // Loading again replaces the static entries and keeps the dynamic one.
    ASSERT_TRUE(desc->LoadDescription(T));
    // The eight entries of the resource and the dynamic 5000. The replacement of 1001 does not
    // survive, since that id belongs to the resource, and its name is "Strength" again.
    EXPECT_EQ(desc->GetCount(), 9);
    EXPECT_EQ(desc->GetParameter(DescID(1001))->GetString(DESC_NAME), String("Strength"));
}

TEST_F(DescriptionOfProbe, TypesWithoutADescription) {
    EXPECT_FALSE(desc->LoadDescription(1999999));  // not registered
    // This type is registered but has no description, so loading must fail for a known id as well
    // as for the unknown one above.
    kit::NodeType plain;
    plain.id = 1999003;
    plain.kind = kit::NodeKind::Generic;
    plain.name = "Plain";
    plain.from_plugin = true;
    ASSERT_TRUE(kit::RegisterNodeType(plain));
    EXPECT_FALSE(desc->LoadDescription(1999003));
    EXPECT_EQ(desc->GetCount(), 0);
    void* handle = desc->BrowseInit();
    const BaseContainer* bc = nullptr;
    DescID id, group;
    // With no entries the first GetNext already ends the walk, but the handle still has to be
    // freed.
    EXPECT_FALSE(desc->GetNext(handle, &bc, id, group));
    desc->BrowseFree(handle);
}

// Uses no fixture, because Mmaterial can be described without registering the probe type.
TEST(HostDescriptions, MaterialShaderFieldsAreShaderLinks) {
    Description* desc = Description::Alloc();
    ASSERT_TRUE(desc && desc->LoadDescription(Mmaterial));
    // Type and creator are both given, so finding the entry already proves that 8000 is a
    // DA_ALIASLINK created by Mmaterial.
    const BaseContainer* field =
        desc->GetParameterI(DescID(DescLevel(8000, DA_ALIASLINK, Mmaterial)), nullptr);
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->GetBool(DESC_SHADERLINKFLAG));
    EXPECT_EQ(field->GetLong(DESC_ACCEPT), Xbase);
    Description::Free(desc);
}

TEST(CustomDataTypeDefault, EveryKnownTypeHasTheCommonKeys) {
    struct Row {
        Int32 type;
        Int32 gui;
        bool animate;
    };
    // Types that hold a single value or link can be animated; containers, groups and purely visual
    // elements cannot.
    const Row rows[] = {
        {DA_LONG, kit::CUSTOMGUI_LONG, true},
        {DA_REAL, kit::CUSTOMGUI_REAL, true},
        {DTYPE_BOOL, CUSTOMGUI_BOOL, true},
        {DA_VECTOR, kit::CUSTOMGUI_VECTOR, true},
        {DTYPE_COLOR, kit::CUSTOMGUI_COLOR, true},
        {DA_STRING, kit::CUSTOMGUI_STRING, true},
        {DA_FILENAME, kit::CUSTOMGUI_FILENAME, true},
        {DA_ALIASLINK, kit::CUSTOMGUI_LINKBOX, true},
        {CUSTOMDATA_SHADERLINK, kit::CUSTOMGUI_TEXBOX, true},
        {DA_CONTAINER, kit::CUSTOMGUI_SUBCONTAINER, false},
        {DTYPE_SUBCONTAINER, kit::CUSTOMGUI_SUBCONTAINER, false},
        {DTYPE_GROUP, kit::CUSTOMGUI_GROUP, false},
        {DTYPE_BUTTON, kit::CUSTOMGUI_BUTTON, false},
        {DTYPE_SEPARATOR, kit::CUSTOMGUI_SEPARATOR, false},
        {DTYPE_STATICTEXT, kit::CUSTOMGUI_STATICTEXT, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        const BaseContainer bc = GetCustomDataTypeDefault(r.type);
        // Name, short name, animate, GUI and removeable are the five keys, so the count rules out
        // further ones.
        ASSERT_EQ(bc.GetCount(), 5);
        EXPECT_EQ(bc.GetIndexId(0), DESC_NAME);
        // The stored type is checked along with the value, since an empty string alone would not
        // show that the key is present. The same goes for the false DESC_REMOVEABLE below.
        EXPECT_EQ(bc.GetType(DESC_NAME), DA_STRING);
        EXPECT_EQ(bc.GetString(DESC_NAME), String());
        EXPECT_EQ(bc.GetType(DESC_SHORT_NAME), DA_STRING);
        EXPECT_EQ(bc.GetLong(DESC_ANIMATE), r.animate ? 1 : 0);
        EXPECT_EQ(bc.GetLong(DESC_CUSTOMGUI), r.gui);
        EXPECT_EQ(bc.GetType(DESC_REMOVEABLE), DA_LONG);
        EXPECT_FALSE(bc.GetBool(DESC_REMOVEABLE));
    }
    // An unknown type yields an empty container rather than one with partly filled common keys.
    for (const Int32 unknown : {Int32(DA_NIL), Int32(DA_POINTER), Int32(4242)})
        EXPECT_EQ(GetCustomDataTypeDefault(unknown).GetCount(), 0) << unknown;
}

}  // namespace
