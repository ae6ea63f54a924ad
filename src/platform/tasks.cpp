#include "platform/tasks.hpp"

#include <algorithm>

namespace ovt::platform {

TaskPool::TaskPool(std::size_t threads) {
    threads = std::max<std::size_t>(threads, 1);
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { worker(); });
}

TaskPool::~TaskPool() {
    std::deque<std::move_only_function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
    // Destroying the jobs outside the lock breaks their promises.
    dropped.clear();
}

void TaskPool::enqueue(std::move_only_function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        // After shutdown the job is dropped and its future reports a broken promise.
        if (stopping_) return;
        queue_.push_back(std::move(job));
    }
    ready_.notify_one();
}

void TaskPool::worker() {
    while (true) {
        std::move_only_function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();
    }
}

TaskPool& tasks() {
    static TaskPool pool(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4));
    return pool;
}

}  // namespace ovt::platform
