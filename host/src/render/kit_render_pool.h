// The render threads: a pool that lives as long as the host, so a picture does not start and join
// threads of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>

#include "api_types.h"

namespace kit {

// Up to `helpers` pool threads called up for one piece of work before the caller has it ready:
// they wake while the caller still prepares (waking a sleeping thread costs about as much as a
// small picture's rows), then wait for Run. Each crew has threads of its own, so a crew that
// waits never holds up another caller's work. Not copyable; one Run at most.
class RenderCrew {
public:
    explicit RenderCrew(Int32 helpers);
    // Lets the threads go without work when Run never came.
    ~RenderCrew();
    RenderCrew(const RenderCrew&) = delete;
    RenderCrew& operator=(const RenderCrew&) = delete;

    // Runs work on the calling thread and on the crew's threads, and returns when every one of
    // them has returned from it. Answers how many threads ran it (the caller included): fewer
    // than 1 + helpers only when the pool could not start enough threads.
    Int32 Run(const std::function<void()>& work);

    // What the crew's threads share with the caller; the pool's business.
    struct Shares {
        std::atomic<const std::function<void()>*> work{nullptr};
        std::atomic<bool> open{false};  // work is set (null: none came); the threads may start
        Int32 wanted = 0;               // threads called up
        Int32 taken = 0;                // threads that took their share (under the pool's lock)
        std::atomic<Int32> finished{0};
    };

private:
    Shares shares_;
};

// A crew called up and run at once. Several callers may use the pool at the same time.
Int32 RunOnRenderThreads(Int32 helpers, const std::function<void()>& work);

// One thread per core.
Int32 CoreCount();

// The pool threads that a picture of `rows` rows on `threads` threads calls up.
inline Int32 RowHelpers(Int32 rows, Int32 threads) {
    return std::max(0, std::min(threads, rows) - 1);
}

// Runs row(y) for every y in 0..rows-1 on the calling thread and the crew's; each takes the next
// row from a shared counter. Answers the number of threads that ran. Threads that the pool
// cannot start leave their share to the others.
template <class RowFn>
Int32 ForEachRow(RenderCrew& crew, Int32 rows, const RowFn& row) {
    std::atomic<Int32> next{0};
    const std::function<void()> work = [&] {
        for (Int32 y = next.fetch_add(1, std::memory_order_relaxed); y < rows;
             y = next.fetch_add(1, std::memory_order_relaxed))
            row(y);
    };
    return crew.Run(work);
}

}  // namespace kit
