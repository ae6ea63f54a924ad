#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

namespace ovt::platform {

// At most `threads` threads for short work, started as work arrives (a pool
// that is never used starts none). Long work (a scan job, the scheduler, a
// download) gets its own thread instead.
class TaskPool {
public:
    explicit TaskPool(std::size_t threads);
    // Running tasks finish; queued ones are dropped (their futures report
    // std::future_errc::broken_promise); then the threads are joined.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Runs fn() on a pool thread; an exception it throws comes out of get().
    template <class F>
    auto submit(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
        using R = std::invoke_result_t<std::decay_t<F>>;
        std::packaged_task<R()> task(std::forward<F>(fn));
        auto future = task.get_future();
        enqueue(std::move_only_function<void()>([t = std::move(task)]() mutable { t(); }));
        return future;
    }

    // Runs job() on a pool thread, nobody waiting for it; it must not throw.
    // After shutdown the job is dropped.
    void post(std::move_only_function<void()> job) { enqueue(std::move(job)); }

    // The most threads the pool runs.
    std::size_t size() const { return limit_; }

private:
    void enqueue(std::move_only_function<void()> job);
    void worker();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::move_only_function<void()>> queue_;
    bool stopping_ = false;
    std::size_t limit_;
    std::size_t idle_ = 0;  // threads waiting for work
    std::vector<std::thread> threads_;
};

// The process-wide pool (2 to 4 threads); joined at exit.
TaskPool& tasks();

// Long work on threads of its own (std::jthread). Threads whose work has
// ended are joined when the next one starts; dropping the group asks the
// rest to stop and joins them.
class ThreadGroup {
public:
    ThreadGroup() = default;
    ~ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Starts work(stop) on a new thread; throws std::system_error when no
    // thread can be made. The work must not throw.
    void start(std::move_only_function<void(std::stop_token)> work);

    // Threads started and not yet joined.
    std::size_t size() const;

private:
    void join_finished_locked();

    mutable std::mutex mutex_;
    std::list<std::jthread> threads_;
    std::vector<std::thread::id> finished_;
};

}  // namespace ovt::platform
