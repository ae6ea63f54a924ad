// The monitoring-metrics collection on the operator's request.
#include "commands/frame.hpp"
#include "commands/groups.hpp"
#include "metrics/collect.hpp"
#include "store/records_json.hpp"

namespace ovt::commands {

namespace {

// Both AWS arguments are optional, so an absent one reaches CollectOptions unset; only a wrongly
// typed one is refused.
shell::Answer collect_metrics(const shell::CommandCall& call) {
    auto profile = call.args.optional<std::string>("awsProfile");
    if (!profile) return error_of(profile);
    auto region = call.args.optional<std::string>("awsRegion");
    if (!region) return error_of(region);
    const auto state = call.app.state();
    // Collection works from the database path in the app state rather than an open pool; without a
    // state, the answer is taken from shell::open_store instead.
    if (!state) return error_of(shell::open_store(call.app));
    metrics::CollectOptions options;
    options.aws_profile = std::move(*profile);
    options.aws_region = std::move(*region);
    return answer_result(metrics::collect_metrics(state->db_path, options));
}

}  // namespace

void register_metrics_commands(shell::Dispatcher& dispatcher) {
    dispatcher.register_command("collect_metrics", collect_metrics);
}

}  // namespace ovt::commands
