#pragma once

// The common shape of the UI data commands: answers from store results and
// the store opened for one command.
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "store/pool.hpp"
#include "util/result.hpp"

namespace ovt::commands {

// The error of a failed result, as a command's answer.
template <class T>
std::unexpected<std::string> error_of(const Result<T>& result) {
    return std::unexpected<std::string>(result.error());
}

inline shell::Answer answer_status(const Status& status) {
    if (!status) return error_of(status);
    return shell::answer_null();
}

template <class T>
shell::Answer answer_result(const Result<T>& result) {
    if (!result) return error_of(result);
    return shell::answer_record(*result);
}

// A listed row whose stored secret cannot be opened: the secret's member
// (when it has one) shows kUnreadableSecret and "secret_error" gives the
// reason. Sent back, the marker text is refused: the stored secret cannot
// be kept, so a new one has to be entered.
inline constexpr std::string_view kUnreadableSecret = "(unreadable)";

inline void mark_unreadable_secret(nlohmann::ordered_json& row, const std::optional<std::string>& error,
                                   const char* secret_member) {
    if (!error) return;
    if (secret_member) row[secret_member] = kUnreadableSecret;
    row["secret_error"] = *error;
}

// Opens a new pool on the application's database file, runs `work` on it
// and drops the pool with the command; an opening failure is the answer.
template <class Work>
shell::Answer with_store(const shell::CommandCall& call, Work&& work) {
    auto pool = shell::open_store(call.app);
    if (!pool) return error_of(pool);
    return std::forward<Work>(work)(*pool);
}

}  // namespace ovt::commands
