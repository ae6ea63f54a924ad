/*
 * Keeps the scan's replaceable hooks in one mutex-guarded static and runs its background tasks on
 * jthreads owned by a second static. Unset hooks fall back: telemetry to an audit row, demo
 * findings to the generated data. Each spawn first joins the threads that have already ended; the
 * rest are stopped and joined at exit.
 */
#include "scan/hooks.hpp"

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "demo/demo_data.hpp"
#include "json/writer.hpp"
#include "model/runtime_helpers.hpp"
#include "store/settings.hpp"

namespace ovt::scan {

namespace {

struct Hooks {
    std::mutex mutex;
    TelemetryReporter telemetry;
    ScanNotifier notifier;
    PostScanMetrics metrics;
    DemoFindings demo;
};

Hooks& hooks() {
    static Hooks h;
    return h;
}

// Returns the stored function by value, so the caller invokes its own copy after the lock is
// released, and a hook may call a setter without deadlocking.
template <class F>
F read_hook(F Hooks::*member) {
    auto& h = hooks();
    std::lock_guard lock(h.mutex);
    return h.*member;
}

template <class F>
void write_hook(F Hooks::*member, F value) {
    auto& h = hooks();
    std::lock_guard lock(h.mutex);
    h.*member = std::move(value);
}

std::string_view os_name() {
#if defined(__linux__)
    return "linux";
#elif defined(__APPLE__)
    return "macos";
#else
    return "unknown";
#endif
}

// The machine id and OS are added only when meta is an object and a machine id could be had;
// otherwise meta is written as it came. The audit write's result is ignored.
void write_telemetry_row(const db::Pool& pool, std::string_view event, nlohmann::json meta) {
    if (meta.is_object()) {
        if (auto machine_id = db::get_or_create_machine_id(pool)) {
            meta["machine_id"] = *machine_id;
            meta["os"] = std::string(os_name());
        }
    }
    (void)db::record_audit_log(pool, "TELEMETRY", event,
                               runtime_helpers::summarize_error_text(json::dump_compact(meta), 240));
}

// Touching hooks() in the constructor finishes the Hooks static first. Statics are destroyed in
// reverse order of construction, so this destructor joins its tasks while Hooks still exists.
class Background {
public:
    // The hooks its tasks read outlive it.
    Background() { (void)hooks(); }
    // The list is swapped out under the lock and destroyed only after the lock is released,
    // because a finishing task must take the same mutex to record itself.
    ~Background() {
        std::list<std::jthread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        // jthread's destructor asks each task to stop, then joins it.
    }

    std::stop_source spawn(std::function<void(std::stop_token)> task) {
        std::lock_guard lock(mutex_);
        prune_locked();
        // running_ rises before the thread starts, so a wait_idle call right after spawn cannot
        // see zero and return early.
        ++running_;
        threads_.emplace_back([this, task = std::move(task)](std::stop_token stop) {
            // Exceptions are swallowed so a throwing task still reaches the bookkeeping below; one
            // escaping a thread function would end the program.
            try {
                task(stop);
            } catch (...) {
            }
            std::lock_guard inner(mutex_);
            // The id lets the next spawn join and erase this thread.
            finished_.push_back(std::this_thread::get_id());
            --running_;
            idle_.notify_all();
        });
        return threads_.back().get_stop_source();
    }

    bool wait_idle(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, limit, [&] { return running_ == 0; });
    }

private:
    // Joins the threads whose task has ended (under the lock; they only need it to finish).
    void prune_locked() {
        for (auto id : finished_) {
            for (auto it = threads_.begin(); it != threads_.end(); ++it) {
                if (it->get_id() == id) {
                    it->join();  // its task has returned and it no longer needs the lock
                    threads_.erase(it);
                    break;
                }
            }
        }
        finished_.clear();
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    std::list<std::jthread> threads_;
    std::vector<std::thread::id> finished_;
    std::size_t running_ = 0;
};

Background& background() {
    static Background b;
    return b;
}

}  // namespace

void set_telemetry_reporter(TelemetryReporter reporter) { write_hook(&Hooks::telemetry, std::move(reporter)); }
void set_scan_notifier(ScanNotifier notifier) { write_hook(&Hooks::notifier, std::move(notifier)); }
void set_post_scan_metrics(PostScanMetrics collect) { write_hook(&Hooks::metrics, std::move(collect)); }
void set_demo_findings(DemoFindings source) { write_hook(&Hooks::demo, std::move(source)); }

ScanNotifier scan_notifier() { return read_hook(&Hooks::notifier); }
PostScanMetrics post_scan_metrics() { return read_hook(&Hooks::metrics); }
DemoFindings demo_findings() {
    DemoFindings source = read_hook(&Hooks::demo);
    return source ? source : DemoFindings(&demo_data::generate_demo_data);
}

void report_telemetry(const db::Pool& pool, std::string_view event, nlohmann::json meta) {
    try {
        if (auto reporter = read_hook(&Hooks::telemetry))
            reporter(pool, event, std::move(meta));
        else
            write_telemetry_row(pool, event, std::move(meta));
    } catch (...) {
        // Telemetry never fails the scan.
    }
}

std::stop_source spawn_background(std::function<void(std::stop_token)> task) {
    return background().spawn(std::move(task));
}

bool wait_background_idle(std::chrono::milliseconds limit) { return background().wait_idle(limit); }

}  // namespace ovt::scan
