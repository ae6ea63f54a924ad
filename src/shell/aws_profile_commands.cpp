// The main-thread commands over the local AWS profile files and the account import.
#include "aws/discovery.hpp"
#include "aws/profiles.hpp"
#include "json/record.hpp"
#include "model/masking.hpp"
#include "shell/command_groups.hpp"
#include "shell/dispatcher.hpp"

namespace ovt::shell {

void register_aws_profile_commands(Dispatcher& dispatcher) {
    // The command table marks these names Main, so each body here runs on the calling thread; a
    // failure from the profile reader becomes the rejection text.
    dispatcher.register_command("list_aws_profiles", [](const CommandCall&) -> Answer {
        auto profiles = aws_utils::list_profiles();
        if (!profiles) return std::unexpected(profiles.error());
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        for (auto& profile : *profiles) {
            // The secret is masked before conversion, so the secret field goes out masked rather
            // than as read from the profile files.
            profile.secret = mask_secret_value(profile.secret);
            rows.push_back(aws_utils::to_json(profile));
        }
        return rows;
    });
    dispatcher.register_command("save_aws_profile", [](const CommandCall& call) -> Answer {
        // Arguments are decoded in order and the first failure is returned, so a call missing both
        // name and key reports only name.
        auto name = call.args.required<std::string>("name");
        if (!name) return std::unexpected(name.error());
        auto key = call.args.required<std::string>("key");
        if (!key) return std::unexpected(key.error());
        auto secret = call.args.required<std::string>("secret");
        if (!secret) return std::unexpected(secret.error());
        auto region = call.args.optional<std::string>("region");
        if (!region) return std::unexpected(region.error());
        // The secret written is whatever resolve_imported_aws_secret returns for this key and the
        // received secret.
        if (auto r = aws_utils::save_profile(*name, *key, resolve_imported_aws_secret(*key, *secret), *region); !r) return std::unexpected(r.error());
        return answer_null();
    });
    dispatcher.register_command("save_aws_profile_reference", [](const CommandCall& call) -> Answer {
        auto name = call.args.required<std::string>("name");
        if (!name) return std::unexpected(name.error());
        auto region = call.args.optional<std::string>("region");
        if (!region) return std::unexpected(region.error());
        // Saves a profile by name and optional region only, taking no key or secret arguments.
        if (auto r = aws_utils::save_profile_reference(*name, *region); !r) return std::unexpected(r.error());
        return answer_null();
    });
    dispatcher.register_command("delete_aws_profile", [](const CommandCall& call) -> Answer {
        auto name = call.args.required<std::string>("name");
        if (!name) return std::unexpected(name.error());
        if (auto r = aws_utils::delete_profile(*name); !r) return std::unexpected(r.error());
        return answer_null();
    });
    dispatcher.register_command("discover_importable_cloud_accounts", [](const CommandCall&) -> Answer {
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        // The candidates arrive already masked and are written with the generic record writer.
        for (const auto& candidate : discover_import_candidates_masked()) rows.push_back(json::write_value(candidate));
        return rows;
    });
}

}  // namespace ovt::shell
