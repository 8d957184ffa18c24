// The render threads: a pool that lives as long as the host, so a picture does not start and join
// threads of its own.
#pragma once

#include <functional>

#include "api_types.h"

namespace kit {

// Runs work on the calling thread and on up to `helpers` pool threads at once, and returns when
// every one of them has returned from it. Answers how many threads ran it (the caller included):
// fewer than 1 + helpers only when the pool could not start enough threads. Several callers may
// use the pool at the same time.
Int32 RunOnRenderThreads(Int32 helpers, const std::function<void()>& work);

}  // namespace kit
