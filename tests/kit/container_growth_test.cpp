// A copy of a container large enough for an ID index, grown past the size at which its index must
// be made again: every ID is still found, and a look-up of an ID that is not there ends. The
// checks run in a child process with an alarm, so a look-up that never ends fails the test instead
// of holding the suite.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "api_data.h"

namespace {

// IDs that do not come in a run, so that the index's slots are not filled in order.
Int32 IdOf(Int32 i) { return 1000 + i * 37; }

// Whether every one of count entries is found with its value and no absent ID is.
bool AnswersEveryLookup(const BaseContainer& bc, Int32 count) {
    for (Int32 i = 0; i < count; ++i)
        if (bc.GetLong(IdOf(i), -1) != i) return false;
    for (Int32 i = 0; i < 200; ++i)
        if (bc.GetType(IdOf(i) + 1) != DA_NIL) return false;
    return bc.GetCount() == count;
}

TEST(ContainerGrowth, ACopyGrownPastItsIndexAnswersEveryLookup) {
    for (const Int32 grown : {0, 8, 30, 120}) {
        SCOPED_TRACE(grown);
        EXPECT_EXIT(
            {
                alarm(10);
                BaseContainer original;
                for (Int32 i = 0; i < 40; ++i) original.SetLong(IdOf(i), i);
                BaseContainer copy(original);
                for (Int32 i = 40; i < 40 + grown; ++i) copy.SetLong(IdOf(i), i);
                BaseContainer assigned;
                assigned = original;
                for (Int32 i = 40; i < 40 + grown; ++i) assigned.SetLong(IdOf(i), i);
                const bool ok = AnswersEveryLookup(copy, 40 + grown) &&
                                AnswersEveryLookup(assigned, 40 + grown) &&
                                AnswersEveryLookup(original, 40);
                std::_Exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
