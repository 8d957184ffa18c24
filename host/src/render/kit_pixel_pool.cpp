#include "render/kit_pixel_pool.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace kit {
namespace {

struct Pool {
    std::mutex mutex;
    std::vector<std::vector<float>> free;  // oldest first
    std::size_t taken = 0;                 // buffers taken since the last render ended
    std::size_t largest = 0;               // the most values one of them asked for
    std::size_t most_taken = 0;            // the most that one render took
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

// The smallest kept buffer that holds count values without being more than twice as large (a
// grey layer does not take a colour layer's buffer).
std::vector<float> TakeBuffer(std::size_t count) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    ++pool.taken;
    pool.largest = std::max(pool.largest, count);
    std::size_t best = pool.free.size();
    for (std::size_t i = 0; i < pool.free.size(); ++i) {
        const std::size_t capacity = pool.free[i].capacity();
        if (capacity >= count && capacity / 2 <= count &&
            (best == pool.free.size() || capacity < pool.free[best].capacity()))
            best = i;
    }
    if (best == pool.free.size()) return {};
    std::vector<float> pixels = std::move(pool.free[best]);
    pool.free.erase(pool.free.begin() + static_cast<std::ptrdiff_t>(best));
    return pixels;
}

}  // namespace

bool PixelPool::Take(MultipassBitmap* bmp, Int32 w, Int32 h, Int32 depth, Int32 channels,
                     bool pooled) {
    if (!bmp || w <= 0 || h <= 0 || static_cast<Int64>(w) * h > (Int64{1} << 28)) return false;
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) *
                              static_cast<std::size_t>(channels);
    std::vector<float> pixels = pooled ? TakeBuffer(count) : std::vector<float>();
    try {
        // A kept buffer keeps its values; only values beyond its old size are made (as 0).
        pixels.resize(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    bmp->width_ = w;
    bmp->height_ = h;
    bmp->depth_ = depth;
    bmp->channels_ = channels;
    bmp->pixels_ = std::move(pixels);
    bmp->pooled_ = pooled;
    return true;
}

MultipassBitmap* PixelPool::AllocImage(Int32 w, Int32 h, bool alpha) {
    auto* bmp = new (std::nothrow) MultipassBitmap;
    if (bmp && !Take(bmp, w, h, alpha ? 32 : 24, alpha ? 4 : 3, true)) {
        delete bmp;
        return nullptr;
    }
    return bmp;
}

bool PixelPool::InitLayer(MultipassBitmap* image, MultipassBitmap* layer, Int32 channels) {
    return Take(layer, image->GetBw(), image->GetBh(), 32 * channels, channels, image->pooled_);
}

void PixelPool::ClearPixels(BaseBitmap* bmp, Int32 y, Int32 from, Int32 to) {
    from = std::max(from, Int32{0});
    to = std::min(to, bmp->width_);
    if (y < 0 || y >= bmp->height_ || from >= to) return;
    const auto first = bmp->pixels_.begin() + static_cast<std::ptrdiff_t>(bmp->Offset(from, y));
    std::fill_n(first, static_cast<std::size_t>(to - from) * bmp->channels_, 0.0f);
}

void PixelPool::GiveBack(MultipassBitmap* bmp) {
    if (!bmp || !bmp->pooled_) return;
    bmp->pooled_ = false;
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    try {
        pool.free.push_back(std::move(bmp->pixels_));
    } catch (const std::bad_alloc&) {
        // Not kept: the bitmap frees it.
    }
}

void PixelPool::EndRender() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.most_taken = std::max(pool.most_taken, pool.taken);
    pool.taken = 0;
    // Buffers more than twice as large as the render's largest go: renders have become much
    // smaller.
    if (pool.largest > 0)
        std::erase_if(pool.free, [&pool](const std::vector<float>& kept) {
            return kept.capacity() / 2 > pool.largest;
        });
    pool.largest = 0;
    if (pool.free.size() > pool.most_taken)
        pool.free.erase(pool.free.begin(),
                        pool.free.end() - static_cast<std::ptrdiff_t>(pool.most_taken));
}

std::size_t PixelPool::KeptBytes() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    std::size_t bytes = 0;
    for (const std::vector<float>& kept : pool.free) bytes += kept.capacity() * sizeof(float);
    return bytes;
}

}  // namespace kit
