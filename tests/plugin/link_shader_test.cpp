/*
 * Takes link shaders through a render: InitRender, samples, FreeRender. InitRender puts a clone of
 * the linked shader right after the link shader and gives it the link shader's values that pass a
 * filter; samples show the clone's colour, in previews with a yellow marker mixed in, and
 * FreeRender removes the clone. Empty links and cycles count as success and give black, while a
 * linked shader that fails passes its code on. The tests read colours, shader lists and console
 * lines, and the last two sample one prepared shader from four threads, which have to be joined
 * before FreeRender.
 */
#include <cmath>
#include <thread>
#include <vector>

#include "description/xchannel.h"
#include "description/xlink.h"
#include "plugin_env.h"

using test::Scene;

namespace {

// The three components differ, so a swapped channel would show.
constexpr Vector kColour(0.2, 0.4, 0.6);

void ExpectNear(const Vector& got, const Vector& want, double tolerance) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// A link shader in material "Target" linking to a colour shader of material "Source".
struct LinkedPair {
    // Members are initialised in the order they are declared, and each one uses those above it:
    // the scene has to come first, and the colour shader before the link shader that points to it.
    Scene scene;
    BaseMaterial* source_mat = scene.AddMaterial("Source");
    BaseMaterial* target_mat = scene.AddMaterial("Target");
    BaseShader* colour = scene.AddColour(source_mat, 8000, kColour, "Colour");
    BaseShader* link = scene.AddLink(target_mat, 8000, colour, "Link");
};

TEST(LinkShader, EmptyLinkRendersBlackWithOrWithoutMarker) {
    for (Int32 flags : {RENDERFLAGS_FINAL, RENDERFLAGS_PREVIEWRENDER}) {
        Scene scene;
        BaseMaterial* mat = scene.AddMaterial("M");
        BaseShader* link = scene.AddLink(mat, 8000, nullptr, "Link");
        ASSERT_EQ(link->InitRender(test::RenderFor(scene.doc(), flags)), 0);
        // At v 0.91 the points 0.91 and 0.94 lie where the marker shows in a preview when a shader
        // is linked. Black there means that an empty link draws no marker, whatever the flags.
        for (Float u : {0.0, 0.5, 0.91, 0.94})
            EXPECT_EQ(test::SampleAt(link, u, 0.91), Vector(0, 0, 0)) << "flags " << flags;
        link->FreeRender();
    }
}

TEST(LinkShader, RendersTheLinkedShader) {
    LinkedPair pair;
    ASSERT_EQ(pair.link->InitRender(test::RenderFor(pair.scene.doc())), 0);
    EXPECT_EQ(test::SampleAt(pair.link, 0.3, 0.7), kColour);
    pair.link->FreeRender();
}

TEST(LinkShader, FallsBackToTheActiveDocument) {
    LinkedPair pair;
    // The render names no document, so the link has to be resolved in the active one, which must
    // be this scene's.
    ASSERT_EQ(pair.link->InitRender(test::RenderFor(nullptr)), 0);
    EXPECT_EQ(test::SampleAt(pair.link, 0.3, 0.7), kColour);
    pair.link->FreeRender();
}

// One sample of a linked pair. The flags and the marker parameter decide together whether the
// marker is drawn; a tolerance of 0 asks for the exact colour.
struct MarkerCase {
    const char* what;
    Int32 flags;
    Int32 marker_param;
    Float u, v;
    Vector want;
    double tolerance;
    friend void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.what; }
};

class LinkMarker : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(LinkMarker, Output) {
    const MarkerCase& c = GetParam();
    LinkedPair pair;
    pair.link->GetDataInstance()->SetLong(XLINK_MARKER, c.marker_param);
    ASSERT_EQ(pair.link->InitRender(test::RenderFor(pair.scene.doc(), c.flags)), 0);
    ExpectNear(test::SampleAt(pair.link, c.u, c.v), c.want, c.tolerance);
    pair.link->FreeRender();
}

// Weight of the marker at its centre. The expected colours are (1 - w) * colour + w * (1, 1, 0),
// with w = 1e12 at the centre, 1 at distance 0.03 and 1/16 at 0.06, so w falls with the fourth
// power of the distance and is not clamped to 1.
constexpr double kE12 = 1e12;
// At distance 0.06 red is 15/16 * 0.2 + 1/16 = 0.25. At the centre red is about 8e11, where
// neighbouring doubles lie about 0.0001 apart, hence the wide tolerance. The last three cases
// sample the point where the marker alone would show, (1, 1, 0), and each changes one condition
// that switches it off.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkMarker,
    ::testing::Values(
        MarkerCase{"centre", RENDERFLAGS_PREVIEWRENDER, 1, 0.91, 0.91,
                   Vector((1 - kE12) * 0.2 + kE12, (1 - kE12) * 0.4 + kE12, (1 - kE12) * 0.6),
                   1e-3},
        MarkerCase{"distance 0.03", RENDERFLAGS_PREVIEWRENDER, 1, 0.94, 0.91, Vector(1, 1, 0),
                   1e-9},
        MarkerCase{"distance 0.06", RENDERFLAGS_PREVIEWRENDER, 1, 0.91, 0.97,
                   Vector(15.0 / 16 * 0.2 + 1.0 / 16, 15.0 / 16 * 0.4 + 1.0 / 16, 15.0 / 16 * 0.6),
                   1e-9},
        MarkerCase{"final render", RENDERFLAGS_FINAL, 1, 0.94, 0.91, kColour, 0},
        MarkerCase{"interactive region", RENDERFLAGS_PREVIEWRENDER | RENDERFLAGS_IRR, 1, 0.94, 0.91,
                   kColour, 0},
        MarkerCase{"marker off", RENDERFLAGS_PREVIEWRENDER, 0, 0.94, 0.91, kColour, 0}),
    [](const auto& info) { return test::CaseName(info.param.what); });

TEST(LinkShader, SelfLinkRendersBlackAndPrintsNothing) {
    Scene scene;
    BaseMaterial* mat = scene.AddMaterial("M");
    BaseShader* link = scene.AddLink(mat, 8000, nullptr, "Self");
    link->GetDataInstance()->SetLink(XLINK_SHADER, link);
    kit::ClearConsole();
    EXPECT_EQ(link->InitRender(test::RenderFor(scene.doc())), 0);
    EXPECT_EQ(test::SampleAt(link, 0.5, 0.5), Vector(0, 0, 0));
    // The link shader is alone in its material and a clone would follow it, so null means that
    // none was made.
    EXPECT_EQ(link->GetNext(), nullptr);
    link->FreeRender();
    EXPECT_TRUE(kit::ConsoleLines().empty());
}

// Link shaders in separate materials that link round in a circle.
TEST(LinkShader, CyclesThroughOtherMaterialsRenderBlack) {
    for (int length : {2, 3, 4}) {
        Scene scene;
        std::vector<BaseShader*> links;
        // All the link shaders have to exist before the second loop can join them. With length 3
        // the links run 0 to 1, 1 to 2 and 2 to 0.
        for (int i = 0; i < length; ++i) {
            BaseMaterial* mat = scene.AddMaterial(("M" + std::to_string(i)).c_str());
            links.push_back(scene.AddLink(mat, 8000, nullptr, ("L" + std::to_string(i)).c_str()));
        }
        for (int i = 0; i < length; ++i)
            links[i]->GetDataInstance()->SetLink(XLINK_SHADER, links[(i + 1) % length]);
        kit::ClearConsole();
        // Each link shader takes a turn as the start of the render, so the result cannot depend on
        // where the circle is entered.
        for (BaseShader* link : links) {
            // The parent of the list head is the material that owns the shader, where a clone
            // would be added.
            const int before =
                test::CountShaders(static_cast<BaseMaterial*>(link->GetListHead()->GetParent()));
            ASSERT_EQ(link->InitRender(test::RenderFor(scene.doc())), 0) << "length " << length;
            EXPECT_EQ(test::SampleAt(link, 0.5, 0.5), Vector(0, 0, 0)) << "length " << length;
            link->FreeRender();
            EXPECT_EQ(
                test::CountShaders(static_cast<BaseMaterial*>(link->GetListHead()->GetParent())),
                before);
        }
        EXPECT_TRUE(kit::ConsoleLines().empty());
    }
}

TEST(LinkShader, ChainWithoutCycleRendersItsEnd) {
    Scene scene;
    BaseMaterial* a = scene.AddMaterial("A");
    BaseMaterial* b = scene.AddMaterial("B");
    BaseMaterial* c = scene.AddMaterial("C");
    BaseShader* colour = scene.AddColour(c, 8000, kColour, "Colour");
    BaseShader* middle = scene.AddLink(b, 8000, colour, "Middle");
    // Front leads to Middle and Middle to the colour shader, so preparing Front has to prepare a
    // further link shader on the way.
    BaseShader* front = scene.AddLink(a, 8000, middle, "Front");
    ASSERT_EQ(front->InitRender(test::RenderFor(scene.doc())), 0);
    EXPECT_EQ(test::SampleAt(front, 0.1, 0.2), kColour);
    front->FreeRender();
    // Each material is back to its one link shader; clones left by any step of the chain would
    // raise a count.
    EXPECT_EQ(test::CountShaders(a), 1);
    EXPECT_EQ(test::CountShaders(b), 1);
}

TEST(LinkShader, CloneSitsRightAfterTheLinkShaderOnlyDuringTheRender) {
    LinkedPair pair;
    // A shader behind the link shader tells a clone placed right after it from one added at the
    // end of the list.
    BaseShader* after = pair.scene.AddColour(pair.target_mat, 0, kColour, "After");
    ASSERT_EQ(pair.link->GetNext(), after);
    ASSERT_EQ(pair.link->InitRender(test::RenderFor(pair.scene.doc())), 0);
    BaseShader* clone = pair.link->GetNext();
    ASSERT_NE(clone, after);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetType(), test::ID_CODE_SHADER);
    EXPECT_EQ(clone->GetName(), String("Colour"));
    EXPECT_EQ(clone->GetNext(), after);
    // From here on the clone pointer must not be used; only the list is checked.
    pair.link->FreeRender();
    EXPECT_EQ(pair.link->GetNext(), after);
    EXPECT_EQ(test::CountShaders(pair.target_mat), 2);
}

// A code that the linked shader returns from its preparation, with the console line expected for
// it.
struct FailureCase {
    Int32 code;
    const char* line;  // null: nothing printed
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.code; }
};

class LinkCloneFailure : public ::testing::TestWithParam<FailureCase> {};

// The link shader has to hand on the code, take the failed clone out of the list at once and
// sample black.
TEST_P(LinkCloneFailure, AnswersTheCodeAndRemovesTheClone) {
    const FailureCase& c = GetParam();
    LinkedPair pair;
    // Set on the original shader; the clone takes the value with it and fails when it is prepared.
    pair.colour->GetDataInstance()->SetLong(test::CODE_SHADER_RESULT, c.code);
    kit::ClearConsole();
    EXPECT_EQ(pair.link->InitRender(test::RenderFor(pair.scene.doc())), c.code);
    // Checked before FreeRender: the failed InitRender itself has to remove the clone.
    EXPECT_EQ(pair.link->GetNext(), nullptr);
    EXPECT_EQ(test::SampleAt(pair.link, 0.5, 0.5), Vector(0, 0, 0));
    // Called although InitRender failed, so FreeRender has to cope with there being no clone.
    pair.link->FreeRender();
    const auto lines = kit::ConsoleLines();
    if (c.line) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.line);
    } else {
        EXPECT_TRUE(lines.empty());
    }
}

// The codes -100 to -103 print their name and the name of the linked shader. -7 has no line: it is
// still returned, but nothing is printed.
INSTANTIATE_TEST_SUITE_P(
    Codes, LinkCloneFailure,
    ::testing::Values(FailureCase{-100,
                                  "(Quiva Link Shader Rendering error. InitShader error ( "
                                  "INITRENDERRESULT_OUTOFMEMORY ) :Colour"},
                      FailureCase{-101,
                                  "(Quiva Link Shader Rendering error. InitShader error ( "
                                  "INITRENDERRESULT_ASSETMISSING ) :Colour"},
                      FailureCase{-102,
                                  "(Quiva Link Shader Rendering error. InitShader error ( "
                                  "INITRENDERRESULT_UNKNOWNERROR ) :Colour"},
                      FailureCase{-103,
                                  "(Quiva Link Shader Rendering error. InitShader error ( "
                                  "INITRENDERRESULT_THREADEDLOCK ) :Colour"},
                      FailureCase{-7, nullptr}));

// One entry in the link shader's container against the linked shader's entry under the same ID;
// applied tells which of the two the clone should hold.
struct OverrideCase {
    const char* what;
    Int32 id;
    GeData link_value;   // the link shader's own entry
    GeData clone_value;  // the linked shader's entry (DA_NIL: none)
    bool applied;
    friend void PrintTo(const OverrideCase& c, std::ostream* os) { *os << c.what; }
};

class LinkOverrides : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(LinkOverrides, ReachTheCloneOnlyThroughTheFilterAndMatchingTypes) {
    const OverrideCase& c = GetParam();
    Scene scene;
    BaseMaterial* source = scene.AddMaterial("Source");
    BaseMaterial* target = scene.AddMaterial("Target");
    BaseShader* pick = scene.AddShader(source, test::ID_PICK_SHADER, 8000, "Pick");
    // Without a value the entry is left out altogether, so that the linked shader really lacks the
    // ID.
    if (c.clone_value.GetType() != DA_NIL) pick->GetDataInstance()->SetData(c.id, c.clone_value);
    BaseShader* link = scene.AddLink(target, 8000, pick, "Link");
    // Written straight into the container, without picking the parameter. What reaches the clone
    // is decided by ID and type here, not by a listing in XLINK_OVERRIDES.
    link->GetDataInstance()->SetData(c.id, c.link_value);

    ASSERT_EQ(link->InitRender(test::RenderFor(scene.doc())), 0);
    BaseShader* clone = link->GetNext();
    ASSERT_NE(clone, nullptr);
    // A reference into the clone's container, so it has to be compared before FreeRender removes
    // the clone.
    const GeData& seen = clone->GetDataInstance()->GetData(c.id);
    EXPECT_EQ(seen, c.applied ? c.link_value : c.clone_value);
    link->FreeRender();
    EXPECT_EQ(pick->GetDataInstance()->GetData(c.id), c.clone_value) << "original untouched";
}

// Three cases agree in type and pass. A string does not replace a real, and an ID the clone lacks
// is not added. The last four agree in type, so only the ID can stop them: 999 is the top of a
// closed range, one is the link shader's own field, two are excluded singly.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkOverrides,
    ::testing::Values(OverrideCase{"real", 2001, GeData(0.9), GeData(0.5), true},
                      OverrideCase{"long", 2006, GeData(Int32(7)), GeData(Int32(3)), true},
                      OverrideCase{"colour", 2005, GeData(Vector(0, 1, 0)), GeData(Vector(1, 0, 0)),
                                   true},
                      OverrideCase{"type differs", 2001, GeData("0.9"), GeData(0.5), false},
                      OverrideCase{"clone lacks it", 2100, GeData(0.9), GeData(), false},
                      OverrideCase{"id up to 999", 999, GeData(0.9), GeData(0.5), false},
                      OverrideCase{"link shader id", XLINK_LOCATION_ID, GeData(Int32(5)),
                                   GeData(Int32(1)), false},
                      OverrideCase{"excluded 1001068", 1001068, GeData(0.9), GeData(0.5), false},
                      OverrideCase{"excluded 1011153", 1011153, GeData(0.9), GeData(0.5), false}),
    [](const auto& info) { return test::CaseName(info.param.what); });

TEST(LinkShader, PickerListsOnlyPickableParametersAndOverridesShowInTheirGroup) {
    Scene scene;
    BaseMaterial* source = scene.AddMaterial("Source");
    BaseMaterial* target = scene.AddMaterial("Target");
    BaseShader* pick = scene.AddShader(source, test::ID_PICK_SHADER, 8000, "Pick");
    BaseShader* link = scene.AddLink(target, 8000, pick, "Link");

    Description* description = Description::Alloc();
    Int32 flags = 0;
    ASSERT_TRUE(link->GetNodeData()->GetDDescription(link, description, flags));
    EXPECT_TRUE(flags & DESCFLAGS_DESC_LOADED);
    // The picker is a cycle field whose entries are keyed by the linked shader's parameter IDs,
    // with the parameter names as text.
    const BaseContainer* picker = description->GetParameterI(DescID(XLINK_PARAMETERS), nullptr);
    ASSERT_NE(picker, nullptr);
    const BaseContainer* entries = picker->GetContainerInstance(DESC_CYCLE);
    ASSERT_NE(entries, nullptr);
    for (Int32 listed : {2001, 2005, 2006, 2007})
        EXPECT_EQ(entries->GetType(listed), DA_STRING) << listed;
    EXPECT_EQ(entries->GetString(2001), String("Amount"));
    for (Int32 hidden : {100, 2000, 2002, 2003, 2004})
        EXPECT_EQ(entries->GetType(hidden), DA_NIL) << hidden;
    Description::Free(description);

    // Picking "Amount" makes it an override, which then shows under the overrides group.
    pick->GetDataInstance()->SetReal(2001, 0.25);
    // The same two steps the interface takes: store the picked ID, then send the message that acts
    // on it.
    link->GetDataInstance()->SetLong(XLINK_PARAMETERS, 2001);
    const DescID picked(XLINK_PARAMETERS);
    DescriptionPostSetValue set{&picked};
    EXPECT_TRUE(link->Message(MSG_DESCRIPTION_POSTSETPARAMETER, &set));
    // The picker goes back to 0 once the pick is handled, so the same field can be used for the
    // next one.
    EXPECT_EQ(link->GetDataInstance()->GetLong(XLINK_PARAMETERS), 0);
    EXPECT_EQ(link->GetDataInstance()->GetReal(2001), 0.25);

    // A new description is needed, because the first was filled before the override existed.
    description = Description::Alloc();
    flags = 0;
    link->GetNodeData()->GetDDescription(link, description, flags);
    void* handle = description->BrowseInit();
    const BaseContainer* param = nullptr;
    DescID id, group;
    bool found = false;
    // The checks inside run only when 2001 turns up, so the flag keeps an absent parameter from
    // passing unnoticed.
    while (description->GetNext(handle, &param, id, group)) {
        if (id[0].id != 2001) continue;
        found = true;
        EXPECT_EQ(id[0].dtype, DA_REAL);
        EXPECT_EQ(group[0].id, XLINK_OVERRIDES_GROUP);
        EXPECT_TRUE(param->GetBool(DESC_REMOVEABLE));
        EXPECT_EQ(param->GetString(DESC_NAME), String("Amount"));
    }
    description->BrowseFree(handle);
    Description::Free(description);
    EXPECT_TRUE(found);
}

TEST(LinkShader, LocationIsAlwaysShownDisabled) {
    LinkedPair pair;
    NodeData* data = pair.link->GetNodeData();
    EXPECT_FALSE(data->GetDEnabling(pair.link, DescID(XLINK_LOCATION), GeData(), 0, nullptr));
    // A second field is asked as a contrast, so an answer of false for everything would fail.
    EXPECT_TRUE(data->GetDEnabling(pair.link, DescID(XLINK_FOLLOW), GeData(), 0, nullptr));
}

TEST(LinkShader, InitWritesTheDefaults) {
    Scene scene;
    BaseMaterial* mat = scene.AddMaterial("M");
    // Made with AddShader, which is given no link target, so the container shows the defaults.
    BaseShader* link = scene.AddShader(mat, ID_XLINK, 8000, "Link");
    const BaseContainer* bc = link->GetDataInstance();
    // An empty link must be stored as a link entry; a missing entry would have the type DA_NIL.
    EXPECT_EQ(bc->GetType(XLINK_SHADER), DA_ALIASLINK);
    EXPECT_EQ(bc->GetType(XLINK_LOCATION), DA_ALIASLINK);
    // With -1 as the fallback, a missing entry cannot be taken for a stored 0.
    EXPECT_EQ(bc->GetLong(XLINK_LOCATION_ID, -1), 0);
    EXPECT_EQ(bc->GetLong(XLINK_MARKER), 1);
    EXPECT_TRUE(bc->GetBool(XLINK_FOLLOW));
    EXPECT_EQ(bc->GetLong(XLINK_PARAMETERS, -1), 0);
    const BaseContainer* overrides = bc->GetContainerInstance(XLINK_OVERRIDES);
    ASSERT_NE(overrides, nullptr);
    EXPECT_EQ(overrides->GetId(), ID_XLINK);
    EXPECT_EQ(overrides->GetCount(), 0);
}

// Render threads sample one prepared link shader at the same time.
TEST(LinkShaderThreads, OutputFromSeveralThreads) {
    LinkedPair pair;
    ASSERT_EQ(pair.link->InitRender(test::RenderFor(pair.scene.doc())), 0);
    std::vector<std::thread> threads;
    // One counter for each thread, so no two threads write the same element; the counters are read
    // after the join.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                ChannelData cd;
                cd.p = Vector(0.1 + (i % 100) * 0.001, 0.2, 0.0);
                if (!(pair.link->Sample(&cd) == kColour)) ++wrong[t];
            }
        });
    }
    // The threads sample through the clone, so all of them have to end before FreeRender removes
    // it.
    for (auto& th : threads) th.join();
    pair.link->FreeRender();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

// Each render thread gets what one thread alone gets at the same texture points, whatever the
// other threads sample meanwhile: no sample leaves state that another one reads. The shaders show
// a noise, the link shader with its marker, so that neighbouring points differ.
TEST(LinkShaderThreads, SamplesDoNotDependOnOtherThreads) {
    Scene scene;
    BaseMaterial* source = scene.AddMaterial("Source");
    BaseMaterial* target = scene.AddMaterial("Target");
    BaseShader* noise = scene.AddShader(source, Xnoise, 8000, "Noise");
    BaseShader* link = scene.AddLink(target, 8000, noise, "Link");
    BaseShader* channel = scene.AddShader(target, ID_XCHANNEL, 8001, "Channel");
    channel->GetDataInstance()->SetLink(XCHANNEL_SHADER, noise);
    constexpr int kSide = 64;
    const auto point = [](int i) {
        // A grid of 64 by 64 points from 0.85 to 0.976 in both directions, which takes in the
        // marker's centre: index 30 gives 0.85 + 30 * 0.002 = 0.91.
        return Vector(0.85 + (i % kSide) * 0.002, 0.85 + (i / kSide) * 0.002, 0.0);
    };
    for (BaseShader* shader : {link, channel}) {
        SCOPED_TRACE(shader->GetName().GetStd());
        ASSERT_EQ(shader->InitRender(test::RenderFor(scene.doc(), RENDERFLAGS_PREVIEWRENDER)), 0);
        // The reference is taken before any thread starts, from the same preparation the threads
        // use.
        std::vector<Vector> alone(kSide * kSide);
        for (int i = 0; i < kSide * kSide; ++i)
            alone[i] = test::SampleAt(shader, point(i).x, point(i).y);
        std::vector<int> differing(4, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 10; ++round) {
                    for (int k = 0; k < kSide * kSide; ++k) {
                        // The step 2 * t + 1 is 1, 3, 5 or 7. Being odd, it has no factor in
                        // common with 4096, so each round visits every point once, but in another
                        // order for each thread. For t = 1 in round 0 the order is 0, 3, 6 and so
                        // on, and k = 1366 wraps round to 2.
                        const int i = (k * (2 * t + 1) + round) % (kSide * kSide);
                        // Compared exactly: the same point must give the same bits of colour, with
                        // no tolerance to hide a small influence from another thread.
                        if (!(test::SampleAt(shader, point(i).x, point(i).y) == alone[i]))
                            ++differing[t];
                    }
                }
            });
        }
        for (auto& th : threads) th.join();
        shader->FreeRender();
        for (int d : differing) EXPECT_EQ(d, 0);
    }
}

}  // namespace
