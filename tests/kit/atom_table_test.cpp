// The live-atom table past one block of serials: links to atoms that are gone stay null after the
// memory of their serials went back to the system, an undo-style rebind brings an old serial back,
// and lookups on other threads meet atoms coming and going.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api_material.h"
#include "core/kit_nodes.h"

namespace {

std::vector<BaseShader*> MakeShaders(int count) {
    std::vector<BaseShader*> shaders;
    for (int i = 0; i < count; ++i) shaders.push_back(BaseShader::Alloc(Xcolor));
    return shaders;
}

void FreeAll(std::vector<BaseShader*>& shaders) {
    for (BaseShader*& shader : shaders) BaseShader::Free(shader);
}

TEST(AtomTable, SerialsOfFreedBlocksResolveToNothingAndCanBeRebound) {
    // Several thousand atoms fill and empty whole blocks of 512 serials.
    std::vector<BaseShader*> old = MakeShaders(3000);
    std::vector<BaseLink> links(old.size());
    for (std::size_t i = 0; i < old.size(); ++i) links[i].SetLink(old[i]);
    const UInt64 first = old.front()->GetSerial();
    FreeAll(old);
    std::vector<BaseShader*> later = MakeShaders(1100);
    for (const BaseLink& link : links) ASSERT_EQ(link.GetLinkAtom(nullptr), nullptr);
    EXPECT_FALSE(HostAtoms::InUse(first));

    // Undo brings a freed node back under its old serial.
    BaseShader* restored = BaseShader::Alloc(Xcolor);
    ASSERT_TRUE(HostAtoms::Rebind(restored, first));
    EXPECT_EQ(links.front().GetLinkAtom(nullptr), restored);
    EXPECT_FALSE(HostAtoms::Rebind(later.front(), first));
    EXPECT_FALSE(HostAtoms::Rebind(restored, 0));
    HostAtoms::SetHidden(restored, true);
    EXPECT_EQ(links.front().GetLinkAtom(nullptr), nullptr);
    EXPECT_TRUE(HostAtoms::InUse(first));
    HostAtoms::SetHidden(restored, false);
    EXPECT_EQ(links.front().GetLinkAtom(nullptr), restored);
    BaseShader::Free(restored);
    EXPECT_EQ(links.front().GetLinkAtom(nullptr), nullptr);
    FreeAll(later);
}

TEST(AtomTableThread, LookupsOnOtherThreadsMeetAtomsComingAndGoing) {
    std::vector<BaseShader*> kept = MakeShaders(64);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                for (BaseShader* shader : kept)
                    if (HostAtoms::Find(shader->GetSerial()) != shader) ++wrong;
            }
        });
    for (int round = 0; round < 20; ++round) {
        std::vector<BaseShader*> passing = MakeShaders(600);
        FreeAll(passing);
    }
    stop = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
    FreeAll(kept);
}

}  // namespace
