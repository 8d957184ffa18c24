// Out of memory inside the plug-in's host functions: each answers failure and lets no exception
// cross into the host. Allocations fail on this thread while `starved` is set.
#include <cstdlib>
#include <new>

#include "plugin_env.h"

namespace {

thread_local bool starved = false;

}  // namespace

// The replaced operators pair malloc with free; GCC cannot see that the operator new it pairs
// a delete with is this one, and warns about a mismatch at optimised inlining sites.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Under AddressSanitizer some allocations of the standard library still go through the
// sanitizer's own operator new and come back through the delete below; they are the same heap, so
// the mismatch check is off for this program.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
    return "alloc_dealloc_mismatch=0";
}

void* operator new(std::size_t size) {
    if (starved) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Calls fn with allocations failing; true when an exception came out of it.
template <class Fn>
bool ThrowsWhenStarved(const Fn& fn, bool* answer) {
    starved = true;
    bool threw = false;
    try {
        *answer = fn();
    } catch (...) {
        threw = true;
    }
    starved = false;
    return threw;
}

TEST(PluginOutOfMemory, HostFunctionsAnswerFailureInsteadOfThrowing) {
    BaseContainer menu;
    BaseContainer nodes;
    const DescID field(DescLevel(1));
    const String optype("XLINK"), main("a main topic"), group("a group of topics"),
        property("a property name");
    bool answer = true;
    EXPECT_FALSE(ThrowsWhenStarved(
        [&] { return GetGeneralFunctionTable()->CallHelpBrowser(optype, main, group, property); },
        &answer));
    EXPECT_FALSE(answer);
    answer = true;
    EXPECT_FALSE(ThrowsWhenStarved(
        [&] { return GetShaderFunctionTable()->BuildShaderPopupMenu(&menu, nodes, field, 0); },
        &answer));
    EXPECT_FALSE(answer);
}

}  // namespace
