#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace ovt::platform {

// A fixed set of threads for short work. Long work (a scan job, the
// scheduler, a download) gets its own thread instead.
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

    std::size_t size() const { return threads_.size(); }

private:
    void enqueue(std::move_only_function<void()> job);
    void worker();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::move_only_function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The process-wide pool (2 to 4 threads); joined at exit.
TaskPool& tasks();

}  // namespace ovt::platform
