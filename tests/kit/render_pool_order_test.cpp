// What the crew's threads wrote is the caller's to read once Run returns: the pool's count of
// finished shares orders their writes before the caller's reads. The work writes plain (not
// atomic) values, so under ThreadSanitizer a count that orders nothing shows as a data race; the
// work is short, so the caller mostly sees the count while it still spins, without the pool's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "render/kit_render_pool.h"

namespace {

TEST(RenderPoolThreads, WhatTheHelpersWroteIsSeenWhenRunReturns) {
    constexpr Int32 kHelpers = 3;
    for (int round = 0; round < 300; ++round) {
        std::vector<int> slots(kHelpers + 1, 0);
        std::atomic<int> next{0};
        const Int32 ran = kit::RunOnRenderThreads(kHelpers, [&] {
            slots[static_cast<size_t>(next.fetch_add(1, std::memory_order_relaxed))] = round + 1;
        });
        ASSERT_EQ(ran, kHelpers + 1);
        for (const int slot : slots) ASSERT_EQ(slot, round + 1) << "round " << round;
    }
}

}  // namespace
