// The render thread pool. Threads are started when a crew asks for more than the pool has free,
// then wait for work until the process ends.
#include "render/kit_render_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace kit {
namespace {

using Shares = RenderCrew::Shares;

// How long a thread spins, yielding, before it sleeps while it waits for a crew's work or for
// the crew to finish: waking a sleeping thread takes tens of microseconds here, about what a
// small picture's preparation and its last row take, so such waits are spun; longer ones sleep.
constexpr auto kSpin = std::chrono::microseconds(200);

// Waits for done() by spinning up to kSpin; answers done().
template <class Done>
bool SpinFor(const Done& done) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::yield();
    }
    return true;
}

class Pool {
public:
    // Calls up to `helpers` free threads for the crew, starting threads when too few are free.
    void CallUp(Shares* crew, Int32 helpers) {
        std::unique_lock lock(mutex_);
        Grow(helpers);
        crew->wanted = std::min(helpers, idle_ - queued_);
        if (crew->wanted > 0) {
            jobs_.push_back(crew);
            queued_ += crew->wanted;
            wake_.notify_all();
        }
    }

    // Returns when every thread called up for the crew has finished its share.
    void Join(Shares* crew) {
        const auto all_finished = [&] {
            return crew->finished.load(std::memory_order_acquire) == crew->wanted;
        };
        if (SpinFor(all_finished)) return;
        std::unique_lock lock(mutex_);
        done_.wait(lock, all_finished);
    }

private:
    // Starts threads until `count` are free (idle and not called up yet), or none more can be
    // started. Under the mutex.
    void Grow(Int32 count) {
        while (idle_ - queued_ < count) {
            try {
                std::thread(&Pool::Serve, this).detach();
            } catch (const std::system_error&) {
                return;
            }
            ++idle_;
        }
    }

    void Serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !jobs_.empty(); });
            Shares* crew = jobs_.front();
            if (++crew->taken == crew->wanted) jobs_.pop_front();
            --queued_;
            --idle_;
            lock.unlock();
            const auto open = [&] { return crew->open.load(std::memory_order_acquire); };
            if (!SpinFor(open)) crew->open.wait(false, std::memory_order_acquire);
            if (const std::function<void()>* work = crew->work.load(std::memory_order_acquire))
                (*work)();
            lock.lock();
            ++idle_;
            // The crew may be gone as soon as its caller sees this count: the last touch.
            crew->finished.fetch_add(1, std::memory_order_release);
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;  // a crew waits for threads
    std::condition_variable done_;  // a thread finished its share of a crew's work
    std::deque<Shares*> jobs_;      // crews with threads still to come, oldest first
    Int32 idle_ = 0;                // threads started and holding no share
    Int32 queued_ = 0;              // shares of the crews in jobs_ not taken yet
};

// Never destroyed: its threads wait for work until the process ends.
Pool& ThePool() {
    static Pool* pool = new Pool;
    return *pool;
}

}  // namespace

RenderCrew::RenderCrew(Int32 helpers) { ThePool().CallUp(&shares_, std::max(helpers, 0)); }

RenderCrew::~RenderCrew() {
    if (shares_.open.load(std::memory_order_relaxed)) return;
    shares_.open.store(true, std::memory_order_release);
    shares_.open.notify_all();
    ThePool().Join(&shares_);
}

Int32 RenderCrew::Run(const std::function<void()>& work) {
    shares_.work.store(&work, std::memory_order_relaxed);
    shares_.open.store(true, std::memory_order_release);
    shares_.open.notify_all();
    work();
    ThePool().Join(&shares_);
    return 1 + shares_.wanted;
}

Int32 RunOnRenderThreads(Int32 helpers, const std::function<void()>& work) {
    return RenderCrew(helpers).Run(work);
}

Int32 CoreCount() { return std::max(1, static_cast<Int32>(std::thread::hardware_concurrency())); }

}  // namespace kit
