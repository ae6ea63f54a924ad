// The audit journal commands: one page of entries, newest first, and clearing.
#include "commands/audit.hpp"

#include <limits>

#include "commands/frame.hpp"
#include "commands/groups.hpp"
#include "store/records_json.hpp"
#include "store/settings.hpp"

namespace ovt::commands {

// Subtracts one, then multiplies by the fixed page size, checking each step for overflow. For
// example, page 3 gives 2 x 50 = 100 rows skipped, and page 1 gives 0.
std::int64_t audit_page_offset(std::int64_t page) {
    using Limits = std::numeric_limits<std::int64_t>;
    std::int64_t previous = 0;
    std::int64_t offset = 0;
    // Subtracting one overflows only when page is the smallest 64-bit value, so the offset
    // saturates at the lowest limit.
    if (__builtin_sub_overflow(page, 1, &previous)) return Limits::min();
    // The sign of the overflowed product follows previous, so a negative previous saturates low
    // and a positive one saturates high.
    if (__builtin_mul_overflow(previous, kAuditPageSize, &offset)) return previous < 0 ? Limits::min() : Limits::max();
    return offset;
}

namespace {

// Every argument is decoded before the store is opened, so a malformed date or page is answered
// without opening the database.
shell::Answer get_audit_logs(const shell::CommandCall& call) {
    auto from = call.args.optional<std::int64_t>("dateFrom");
    if (!from) return error_of(from);
    auto to = call.args.optional<std::int64_t>("dateTo");
    if (!to) return error_of(to);
    auto page = call.args.required<std::int64_t>("page");
    if (!page) return error_of(page);
    return with_store(call, [&](const db::Pool& pool) {
        return answer_result(db::get_audit_logs(pool, *from, *to, kAuditPageSize, audit_page_offset(*page)));
    });
}

shell::Answer clear_audit_logs(const shell::CommandCall& call) {
    return with_store(call, [](const db::Pool& pool) { return answer_status(db::clear_audit_logs(pool)); });
}

}  // namespace

void register_audit_commands(shell::Dispatcher& dispatcher) {
    dispatcher.register_command("get_audit_logs", get_audit_logs);
    dispatcher.register_command("clear_audit_logs", clear_audit_logs);
}

}  // namespace ovt::commands
