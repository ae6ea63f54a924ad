#include "platform/tasks.hpp"

#include <algorithm>
#include <system_error>

namespace ovt::platform {

TaskPool::TaskPool(std::size_t threads) : limit_(std::max<std::size_t>(threads, 1)) { threads_.reserve(limit_); }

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
        // A thread more only when every started one is busy. A pool that
        // cannot start its first thread refuses the job, as a full pool
        // that cannot grow just queues it.
        if (queue_.size() > idle_ && threads_.size() < limit_) {
            try {
                threads_.emplace_back([this] { worker(); });
            } catch (const std::system_error&) {
                if (threads_.empty()) {
                    queue_.pop_back();
                    throw;
                }
            }
        }
    }
    ready_.notify_one();
}

void TaskPool::worker() {
    while (true) {
        std::move_only_function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --idle_;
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

ThreadGroup::~ThreadGroup() {
    std::list<std::jthread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    // Each jthread asks its work to stop and joins it as the list goes.
}

void ThreadGroup::start(std::move_only_function<void(std::stop_token)> work) {
    std::lock_guard lock(mutex_);
    join_finished_locked();
    threads_.emplace_back([this, work = std::move(work)](std::stop_token stop) mutable {
        work(stop);
        std::lock_guard done(mutex_);
        finished_.push_back(std::this_thread::get_id());
    });
}

std::size_t ThreadGroup::size() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void ThreadGroup::join_finished_locked() {
    for (const auto id : finished_) {
        for (auto it = threads_.begin(); it != threads_.end(); ++it) {
            if (it->get_id() == id) {
                it->join();  // its work has returned; it needs the lock no more
                threads_.erase(it);
                break;
            }
        }
    }
    finished_.clear();
}

}  // namespace ovt::platform
