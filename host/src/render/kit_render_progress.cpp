// The progress line of a render (see kit_render_progress.h).
#include "render/kit_render_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace kit {

namespace {

// Turns render progress into text and keeps one line of it current on a terminal. The render
// threads add rows to an atomic counter, while StartFrame publishes the frame under mutex_. The
// meter's own thread runs Loop, which draws what Now gathers, and Now asks SecondsLeft for the
// estimate that ProgressLine prints. Clear and Draw share drawn_, the width of the line on the
// terminal, so whoever writes to out_ while the thread runs must hold mutex_.
constexpr int kBarPlaces = 20;

std::string Duration(double seconds) {
    // The negated test also catches NaN, which compares false with everything.
    if (!(seconds >= 0.0)) return "--:--";
    // The cap of 359999 is 99:59:59; it also keeps infinity away from llround, which has no
    // defined result for it. Rounding comes before the split, so 59.6 gives 1:00 and never 0:60,
    // and 3725 gives 1:02:05.
    const long long total = std::llround(std::min(seconds, 359999.0));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof(text), "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof(text), "%lld:%02lld", total / 60, total % 60);
    return text;
}

}  // namespace

std::string ProgressLine(const RenderProgress& progress) {
    // At least 1, because std::clamp in the next line needs its upper bound not below its lower
    // one.
    const Int32 frames = std::max<Int32>(progress.frames, 1);
    const Int32 frame = std::clamp<Int32>(progress.frame, 1, frames);
    // NaN is sorted out first: std::clamp would pass it through, and converting it to int is
    // undefined.
    const double done =
        std::isnan(progress.frame_done) ? 0.0 : std::clamp(progress.frame_done, 0.0, 1.0);
    // Both casts round down: 0.99 fills 19 of the 20 places and shows 99%.
    const int filled = static_cast<int>(done * kBarPlaces);
    const int percent = static_cast<int>(done * 100.0);
    char head[64];
    std::snprintf(head, sizeof(head), "frame %d (%d of %d) [", progress.number, frame, frames);
    char tail[32];
    std::snprintf(tail, sizeof(tail), "] %3d%%  ", percent);
    return head + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(kBarPlaces - filled), '-') + tail +
           Duration(progress.seconds_left) + " left";
}

double SecondsLeft(Int32 frames, Int32 index, Int32 started, double frame_done, double elapsed) {
    const double done = std::isnan(frame_done) ? 0.0 : std::clamp(frame_done, 0.0, 1.0);
    // Rendered and remaining work are counted in frames. With 5 frames, index 3, started 2,
    // frame_done 0.5 and 6 s elapsed, 1.5 frames took 6 s and 1.5 remain, so 6 s are left.
    const double rendered = (started - 1) + done;
    const double remaining = (frames - index) - done;
    if (!(rendered > 0.0) || !(elapsed >= 0.0)) return -1.0;
    return elapsed / rendered * std::max(remaining, 0.0);
}

std::string FrameDoneLine(Int32 frame, double seconds, std::size_t files) {
    char line[96];
    std::snprintf(line, sizeof(line), "frame %d done in %.1f s, %zu file%s", frame,
                  std::max(seconds, 0.0), files, files == 1 ? "" : "s");
    return line;
}

// A terminal that takes no escape sequences: TERM=dumb, or none named (an editor's shell, some
// farms' consoles).
bool DumbTerminal() {
    const char* term = std::getenv("TERM");
    return !term || !*term || std::string_view(term) == "dumb";
}

ProgressMeter::ProgressMeter(std::FILE* out, Int32 frames, Int64 rows_per_frame)
    : out_(out),
      frames_(std::max<Int32>(frames, 1)),
      rows_per_frame_(std::max<Int64>(rows_per_frame, 1)),
      dumb_(DumbTerminal()) {
    try {
        // Started in the body, when every member that Loop reads is initialised. If it throws,
        // thread_ stays unjoinable, which the destructor and PrintAbove test for.
        thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
        // No progress then; the render goes on.
    }
}

ProgressMeter::~ProgressMeter() {
    if (!thread_.joinable()) return;
    {
        // Set under the lock, so the change cannot fall between Loop's test of stop_ and its sleep
        // and be missed.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // No lock is needed here, as the drawing thread has been joined.
    Clear();
    std::fflush(out_);
}

// Called with mutex_ held, as Draw.
void ProgressMeter::Clear() {
    if (dumb_) {
        // Blanks over the last line, as a terminal without "erase line" needs.
        if (drawn_ > 0) std::fprintf(out_, "\r%s\r", std::string(drawn_, ' ').c_str());
    } else {
        std::fprintf(out_, "\r\033[K");
    }
    drawn_ = 0;
}

void ProgressMeter::Draw() {
    if (!started_) return;
    const std::string line = ProgressLine(Now());
    if (dumb_) {
        // A shorter line must cover the rest of the longer one before it: after 60 characters, a
        // line of 57 gets 3 blanks.
        const std::size_t pad = drawn_ > line.size() ? drawn_ - line.size() : 0;
        std::fprintf(out_, "\r%s%s", line.c_str(), std::string(pad, ' ').c_str());
    } else {
        std::fprintf(out_, "\r%s\033[K", line.c_str());
    }
    drawn_ = line.size();
    std::fflush(out_);
}

void ProgressMeter::PrintAbove(const std::function<void()>& print) {
    if (!thread_.joinable()) {
        print();
        return;
    }
    // print runs with mutex_ held, so that no redraw lands in its output; it must not call
    // StartFrame or PrintAbove on this meter, which would lock the mutex again.
    std::lock_guard lock(mutex_);
    Clear();
    std::fflush(out_);
    print();
    Draw();
}

void ProgressMeter::StartFrame(Int32 index, Int32 number) {
    {
        std::lock_guard lock(mutex_);
        // Count, number and index change together under the lock, so Now never pairs a new frame
        // with the old frame's rows.
        rows_.store(0, std::memory_order_relaxed);
        number_.store(number, std::memory_order_relaxed);
        frame_.store(index, std::memory_order_relaxed);
        if (!started_) first_start_ = std::chrono::steady_clock::now();
        ++frames_started_;
        started_ = true;
    }
    // The line shows the frame at once, never one that has not begun.
    wake_.notify_all();
}

// Called with mutex_ held.
RenderProgress ProgressMeter::Now() {
    RenderProgress p;
    p.frames = frames_;
    const Int32 index = frame_.load(std::memory_order_relaxed);
    p.number = number_.load(std::memory_order_relaxed);
    p.frame = index + 1;
    p.frame_done = static_cast<double>(rows_.load(std::memory_order_relaxed)) /
                   static_cast<double>(rows_per_frame_);
    const auto now = std::chrono::steady_clock::now();
    // With all rows done, the elapsed time grows while the rendered part stands still, so a fresh
    // estimate would climb. One of 3 frames done after 10 s leaves 20 s; 2 s later SecondsLeft
    // would say 24, the held value says 18. A new index ends the hold.
    if (index == held_frame_) {
        // The frame's files are being written: count the held estimate down.
        const double since = std::chrono::duration<double>(now - held_since_).count();
        p.seconds_left = std::max(held_left_ - since, 0.0);
        return p;
    }
    p.seconds_left = SecondsLeft(frames_, index, frames_started_, p.frame_done,
                                 std::chrono::duration<double>(now - first_start_).count());
    if (p.frame_done >= 1.0) {
        held_frame_ = index;
        held_left_ = p.seconds_left;
        held_since_ = now;
    }
    return p;
}

void ProgressMeter::Loop() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        Draw();
        // The first frame's start wakes the thread, so that even a short render shows where it
        // stands.
        const bool drawn_started = started_;
        // The wait releases mutex_ while it sleeps. Only a stop or the first frame's start cuts it
        // short; later frames appear at the next redraw.
        wake_.wait_for(lock, std::chrono::milliseconds(200),
                       [&] { return stop_ || started_ != drawn_started; });
    }
}

}  // namespace kit
