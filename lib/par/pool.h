#pragma once
// The process's one set of worker threads for CPU and blocking work. It
// starts no thread until work is posted, and then only as many as the work
// waiting for a free thread asks for, up to worker_count().
#include <functional>

namespace yarra::par {

// YARRA_WORKER_THREADS when set (a positive integer, else
// std::runtime_error naming the variable), otherwise one per processor
// online, at least one. Read once.
unsigned worker_count();

// Runs `job` on a worker thread, in the order posted. A job that throws
// ends the process: catch inside it what it may throw.
void post(std::function<void()> job);

// The worker threads started so far.
unsigned started();

}  // namespace yarra::par
