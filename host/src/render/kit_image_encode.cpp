// What the image writers share (see kit_image_encode.h).
#include "render/kit_image_encode.h"

#include <OpenEXR/IlmThreadPool.h>
#include <OpenEXR/ImfThreading.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

namespace kit::image {
namespace {

// Pictures larger than this are refused before anything is allocated.
constexpr Int64 kMaxPixels = Int64{1} << 28;

// One job of RunOnPool; the pool deletes it once it has run.
class PoolJob final : public IlmThread::Task {
public:
    PoolJob(IlmThread::TaskGroup* group, const std::function<void(int)>* job, int index,
            std::atomic<int>* done)
        : IlmThread::Task(group), job_(job), index_(index), done_(done) {}
    void execute() override {
        (*job_)(index_);
        done_->fetch_add(1, std::memory_order_release);
    }

private:
    const std::function<void(int)>* job_;
    int index_;
    std::atomic<int>* done_;
};

std::mutex program_mutex;
std::string& Program() {
    static std::string name = "quiva host kit";
    return name;
}

}  // namespace

bool ValidView(const ImageView& image, std::string* why) {
    if (image.width <= 0 || image.height <= 0 || !image.pixels)
        return Fail(why, "the picture is empty");
    if (image.channels != 1 && image.channels != 3 && image.channels != 4)
        return Fail(why, "a picture needs 1, 3 or 4 channels");
    if (image.bits != 8 && image.bits != 16 && image.bits != 32)
        return Fail(why, "a picture stores 8, 16 or 32 bits per channel");
    if (static_cast<Int64>(image.width) * image.height > kMaxPixels)
        return Fail(why, "the picture is too large");
    return true;
}

bool Reproducible(std::time_t* epoch) {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (!text || !*text) return false;
    char* end = nullptr;
    const long long seconds = std::strtoll(text, &end, 10);
    if (*end != '\0' || seconds < 0) return false;
    if (epoch) *epoch = static_cast<std::time_t>(seconds);
    return true;
}

std::string DateTimeNow() {
    std::time_t when = std::time(nullptr);
    std::tm parts{};
    const bool fixed = Reproducible(&when);
    char text[32] = "";
    if (fixed ? gmtime_r(&when, &parts) : localtime_r(&when, &parts))
        std::strftime(text, sizeof(text), "%Y:%m:%d %H:%M:%S", &parts);
    return text;
}

std::string Describe(const ImageInfo& info) {
    std::string text;
    if (info.has_frame) text = "frame " + std::to_string(info.frame);
    if (info.render_seconds >= 0.0) {
        char seconds[64];
        std::snprintf(seconds, sizeof(seconds), "render time %.3f s", info.render_seconds);
        text += (text.empty() ? "" : ", ") + std::string(seconds);
    }
    return text;
}

void StartPool() {
    // A thread per core: the render's own threads are idle or busy with the next frame, and the
    // system shares the cores out.
    static std::once_flag started;
    std::call_once(started, [] {
        Imf::setGlobalThreadCount(
            static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    });
}

void RunOnPool(int count, size_t values, const std::function<void(int)>& job) {
    if (values < kPoolValues || count <= 1) {
        for (int i = 0; i < count; ++i) job(i);
        return;
    }
    StartPool();
    std::atomic<int> done{0};
    {
        IlmThread::TaskGroup group;  // its end waits for every job
        for (int i = 0; i < count; ++i)
            IlmThread::ThreadPool::addGlobalTask(new PoolJob(&group, &job, i, &done));
    }
    // The group's wait lies in the pool's library; this count, which each job raises as it
    // ends, says in this program's own terms that everything the jobs wrote is there.
    while (done.load(std::memory_order_acquire) != count) std::this_thread::yield();
}

}  // namespace kit::image

namespace kit {

void SetProgramName(const std::string& name) {
    std::lock_guard lock(image::program_mutex);
    image::Program() = name;
}

std::string ProgramName() {
    std::lock_guard lock(image::program_mutex);
    return image::Program();
}

}  // namespace kit
