// The progress of a render: on a terminal one line, redrawn in place, with the frame being
// rendered, a bar of the part of it done and the time left; elsewhere (a pipe, a file, a farm's
// log) one line per finished frame.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "api_data.h"

namespace kit {

struct RenderProgress {
    Int32 number = 0;            // the frame being rendered
    Int32 frame = 1;             // which of the render's frames it is, counted from 1
    Int32 frames = 1;            // of this many
    double frame_done = 0.0;     // the part of it done, 0 to 1
    double seconds_left = -1.0;  // below 0: not known yet
};

// "frame 1001 (2 of 3) [##########----------]  50%  0:12 left": the bar has 20 places, the
// percentage is
// that of the current frame (rounded down, so 100 % shows only when it is done), the time left is
// m:ss, h:mm:ss from an hour on, "--:--" while unknown. Values out of range are clamped.
std::string ProgressLine(const RenderProgress& progress);

// The time left of a whole render of `frames` frames, in its frame of index `index` (from 0), the
// started-th frame that it renders (frames skipped before it took no time and are not counted),
// frame_done of it done after `elapsed` seconds since the first rendered frame began: every
// frame still to render, this one's rest included, at the pace of those rendered so far. Below 0
// while nothing is done.
double SecondsLeft(Int32 frames, Int32 index, Int32 started, double frame_done, double elapsed);

// The line of a finished frame where no terminal shows the progress line:
// "frame 1001 done in 2.4 s, 4 files".
std::string FrameDoneLine(Int32 frame, double seconds, std::size_t files);

// Draws the progress line on out as soon as the first frame starts and then every fifth of a
// second from a thread of its own, while a render runs; clears the line when it ends. The render
// counts its rows in Rows() (one relaxed atomic addition, no lock) and its frames with
// StartFrame. The time left is that of the whole render: the frames still to come at the pace of
// those rendered so far. Once a frame's rows are all done, it only counts down while its files are
// written, so that the estimate never rises while a frame finishes. With TERM=dumb (or no TERM)
// the line is redrawn with carriage returns and blanks only, no escape sequence. Without a
// thread, nothing is shown.
class ProgressMeter {
public:
    // frames to render, each of rows_per_frame rows (sub-frames included).
    ProgressMeter(std::FILE* out, Int32 frames, Int64 rows_per_frame);
    ~ProgressMeter();
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;

    // The frame with this index (from 0) and number begins.
    void StartFrame(Int32 index, Int32 number);
    std::atomic<Int64>* Rows() { return &rows_; }
    // Clears the line, runs print (which writes whole lines to the same terminal) and draws the
    // line again below what it printed.
    void PrintAbove(const std::function<void()>& print);

private:
    void Loop();
    RenderProgress Now();
    void Draw();
    void Clear();

    std::FILE* out_;
    const Int32 frames_;
    const Int64 rows_per_frame_;
    const bool dumb_;
    // Under mutex_: whether a frame began, when the first did and how many did; the width of the
    // line on the terminal.
    bool started_ = false;
    std::chrono::steady_clock::time_point first_start_;
    Int32 frames_started_ = 0;
    std::size_t drawn_ = 0;
    std::atomic<Int32> frame_{0};
    std::atomic<Int32> number_{0};
    std::atomic<Int64> rows_{0};
    // The estimate held while the frame of index held_frame_ finishes (the drawing thread's).
    Int32 held_frame_ = -1;
    double held_left_ = 0.0;
    std::chrono::steady_clock::time_point held_since_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace kit
