/*
 * Opens libcurl at run time, binds each function the program uses into an Api table, and runs the
 * library's global initialisation once. The first call of api() or load_error() does all of this.
 * The outcome, success or the first failure's message, is cached and never retried.
 */
#include "net/curl_lib.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace ovt::net::curl_lib {

namespace {

struct Loaded {
    Api api{};
    bool ok = false;
    std::string error;
};

// Fills slot from the library's symbol table; only the first missing name is recorded, so error
// names the earliest gap.
template <typename F>
bool bind(void* lib, const char* name, F& slot, std::string& error) {
    slot = reinterpret_cast<F>(::dlsym(lib, name));
    if (!slot && error.empty()) error = fmt::format("libcurl lacks {}", name);
    return slot != nullptr;
}

Loaded load() {
    Loaded l;
    // Kept open for the life of the process.
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = ::dlerror();
        l.error = fmt::format("libcurl could not be loaded: {}", why ? why : "unknown error");
        return l;
    }
    Api& a = l.api;
    std::string& e = l.error;
    // Joined with & rather than && so every bind runs and each slot is filled even after one
    // fails; all is true only when none is missing.
    const bool all = bind(lib, "curl_global_init", a.global_init, e) & bind(lib, "curl_easy_init", a.easy_init, e) &
                     bind(lib, "curl_easy_cleanup", a.easy_cleanup, e) &
                     bind(lib, "curl_easy_setopt", a.easy_setopt, e) &
                     bind(lib, "curl_easy_getinfo", a.easy_getinfo, e) &
                     bind(lib, "curl_easy_strerror", a.easy_strerror, e) &
                     bind(lib, "curl_multi_init", a.multi_init, e) &
                     bind(lib, "curl_multi_cleanup", a.multi_cleanup, e) &
                     bind(lib, "curl_multi_add_handle", a.multi_add_handle, e) &
                     bind(lib, "curl_multi_remove_handle", a.multi_remove_handle, e) &
                     bind(lib, "curl_multi_perform", a.multi_perform, e) &
                     bind(lib, "curl_multi_poll", a.multi_poll, e) &
                     bind(lib, "curl_multi_info_read", a.multi_info_read, e) &
                     bind(lib, "curl_slist_append", a.slist_append, e) &
                     bind(lib, "curl_slist_free_all", a.slist_free_all, e) & bind(lib, "curl_url", a.url, e) &
                     bind(lib, "curl_url_cleanup", a.url_cleanup, e) & bind(lib, "curl_url_set", a.url_set, e) &
                     bind(lib, "curl_url_get", a.url_get, e) & bind(lib, "curl_url_strerror", a.url_strerror, e) &
                     bind(lib, "curl_free", a.free, e);
    // A missing function leaves ok false, with error already set by bind.
    if (!all) return l;
    if (const CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        l.error = fmt::format("libcurl could not be initialised: {}", a.easy_strerror(rc));
        return l;
    }
    l.ok = true;
    return l;
}

const Loaded& loaded() {
    // A function-local static is initialised once, even under concurrent first calls, and every
    // later call sees that same result.
    static const Loaded l = load();
    return l;
}

}  // namespace

const Api* api() { return loaded().ok ? &loaded().api : nullptr; }

const std::string& load_error() { return loaded().error; }

}  // namespace ovt::net::curl_lib
