// Container costs: reads by ID for small and large containers, appending, browsing, and an edit in
// the middle of a large container.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "api_data.h"

namespace {

// Distinct IDs spread over the whole range, as node serials and plug-in IDs are.
Int32 IdOf(Int32 i) { return static_cast<Int32>(static_cast<UInt32>(i) * 2654435761u); }

// The IDs of a container of n entries in a shuffled order, so reads do not walk memory in order.
std::vector<Int32> ShuffledIds(Int32 n) {
    std::vector<Int32> ids(static_cast<std::size_t>(n));
    for (Int32 i = 0; i < n; ++i) ids[static_cast<std::size_t>(i)] = IdOf(i);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
    return ids;
}

BaseContainer LongContainer(Int32 n) {
    BaseContainer bc;
    for (Int32 i = 0; i < n; ++i) bc.SetLong(IdOf(i), i);
    return bc;
}

void BM_GetLong(benchmark::State& state) {
    const auto n = static_cast<Int32>(state.range(0));
    const BaseContainer bc = LongContainer(n);
    const std::vector<Int32> ids = ShuffledIds(n);
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bc.GetLong(ids[next]));
        if (++next == ids.size()) next = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetLong)->Arg(8)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_GetContainerInstance(benchmark::State& state) {
    const auto n = static_cast<Int32>(state.range(0));
    BaseContainer registry;
    for (Int32 i = 0; i < n; ++i) {
        BaseContainer entry(i);
        entry.SetLong(1, i);
        registry.SetContainer(IdOf(i), entry);
    }
    const std::vector<Int32> ids = ShuffledIds(n);
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::as_const(registry).GetContainerInstance(ids[next]));
        if (++next == ids.size()) next = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetContainerInstance)->Arg(8)->Arg(1000)->Arg(10000)->Arg(100000);

// Filling an empty container with n new IDs; the time per entry includes building the index.
void BM_SetDataAppend(benchmark::State& state) {
    const auto n = static_cast<Int32>(state.range(0));
    for (auto _ : state) {
        BaseContainer bc;
        for (Int32 i = 0; i < n; ++i) bc.SetData(IdOf(i), GeData(i));
        benchmark::DoNotOptimize(bc.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SetDataAppend)->Arg(8)->Arg(1000)->Arg(100000);

void BM_BrowseContainer(benchmark::State& state) {
    const auto n = static_cast<Int32>(state.range(0));
    const BaseContainer bc = LongContainer(n);
    for (auto _ : state) {
        BrowseContainer browse(&bc);
        Int32 id = 0;
        GeData* data = nullptr;
        Int64 sum = 0;
        while (browse.GetNext(&id, &data)) sum += data->GetLong();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BrowseContainer)->Arg(8)->Arg(1000)->Arg(100000);

// Removing an entry from the middle and putting it back where it was: both shift the entries
// behind it and the positions in the index.
void BM_RemoveAndReinsertMiddle(benchmark::State& state) {
    const auto n = static_cast<Int32>(state.range(0));
    BaseContainer bc = LongContainer(n);
    const Int32 before = IdOf(n / 2 - 1);
    const Int32 middle = IdOf(n / 2);
    for (auto _ : state) {
        bc.RemoveData(middle);
        benchmark::DoNotOptimize(bc.InsDataAfter(middle, GeData(n / 2), bc.GetDataPointer(before)));
    }
}
BENCHMARK(BM_RemoveAndReinsertMiddle)->Arg(1000)->Arg(100000);

}  // namespace
