// The render thread pool. Threads are started when a render first asks for more than the pool has,
// then wait for work until the process ends.
#include "render/kit_render_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace kit {
namespace {

// One call of RunOnRenderThreads: how many pool threads it wants, how many took it and finished.
struct Job {
    const std::function<void()>* work;
    Int32 wanted;
    Int32 taken = 0;
    Int32 finished = 0;
};

class Pool {
public:
    Int32 Run(Int32 helpers, const std::function<void()>& work) {
        Job job{&work, 0};
        {
            std::unique_lock lock(mutex_);
            Grow(helpers);
            job.wanted = std::min(helpers, started_);
            if (job.wanted > 0) {
                jobs_.push_back(&job);
                wake_.notify_all();
            }
        }
        work();
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return job.finished == job.wanted; });
        return 1 + job.wanted;
    }

private:
    // Starts threads until the pool has `count`, or none more can be started. Under the mutex.
    void Grow(Int32 count) {
        while (started_ < count) {
            try {
                std::thread(&Pool::Serve, this).detach();
            } catch (const std::system_error&) {
                return;
            }
            ++started_;
        }
    }

    void Serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !jobs_.empty(); });
            Job* job = jobs_.front();
            if (++job->taken == job->wanted) jobs_.pop_front();
            lock.unlock();
            (*job->work)();
            lock.lock();
            ++job->finished;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;  // a job waits for threads
    std::condition_variable done_;  // a thread finished its share of a job
    std::deque<Job*> jobs_;         // jobs with threads still to come, oldest first
    Int32 started_ = 0;
};

// Never destroyed: its threads wait for work until the process ends.
Pool& ThePool() {
    static Pool* pool = new Pool;
    return *pool;
}

}  // namespace

Int32 RunOnRenderThreads(Int32 helpers, const std::function<void()>& work) {
    return ThePool().Run(std::max(helpers, 0), work);
}

}  // namespace kit
