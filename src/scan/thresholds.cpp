/*
 * Reads the scan thresholds and API timeout from the settings store, and chooses one account's
 * thresholds from its own policy, its provider's entry or the global values. It also decides which
 * rules run and estimates how many progress steps an account takes. Stored values are text and go
 * through lenient parsers, so a missing or malformed setting falls back to its default instead of
 * failing the scan.
 */
#include "scan/thresholds.hpp"

#include "json/reader.hpp"
#include "json/record.hpp"
#include "model/finding_json.hpp"
#include "store/rules.hpp"
#include "store/settings.hpp"
#include "util/decimal_text.hpp"
#include "util/numbers.hpp"
#include "util/text.hpp"

namespace ovt {

namespace {

// A missing setting or a read error gives the fallback text, which is then parsed like a stored
// value.
std::string setting_or(const db::Pool& pool, std::string_view key, std::string_view fallback) {
    auto value = db::get_setting(pool, key);
    if (!value) return std::string(fallback);
    return std::move(*value);
}

std::optional<double> parse_float(std::string_view text) { return num::parse_decimal(text); }

// Decimal digits with one optional leading "+" or "-", within 64 bits.
std::optional<std::int64_t> parse_signed(std::string_view text) { return num::parse_signed_integer(text); }

// One "+" is accepted, but a leading "-" or a blank is rejected here. For example, "-5" gives
// none, so api_timeout falls back to 10.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !(text.front() >= '0' && text.front() <= '9')) return std::nullopt;
    return num::parse_u64(text);
}

// A non-object entry or a member that is not a string gives the fallback. So {"cpu": 3} reads as
// "2.0", not as 3 and not as the global value.
std::string member_text_or(const nlohmann::json& object, const char* name, const char* fallback) {
    if (object.is_object()) {
        if (auto it = object.find(name); it != object.end() && it->is_string()) return it->get<std::string>();
    }
    return fallback;
}

}  // namespace

ScanSettings read_scan_settings(const db::Pool& pool) {
    ScanSettings s;
    s.global_policy.cpu_percent = parse_float(setting_or(pool, "policy_cpu_percent", "2.0")).value_or(2.0);
    s.global_policy.network_mb = parse_float(setting_or(pool, "policy_net_mb", "5.0")).value_or(5.0);
    s.global_policy.lookback_days = parse_signed(setting_or(pool, "policy_days", "7")).value_or(7);
    s.api_timeout_secs = parse_unsigned(setting_or(pool, "api_timeout", "10")).value_or(10);
    // Invalid JSON or a non-object value leaves provider_policies empty, so every account uses its
    // own policy or the global one.
    if (auto parsed = json::parse_strict(setting_or(pool, "provider_policies", "{}")); parsed && parsed->is_object()) {
        for (auto& [key, value] : parsed->items()) s.provider_policies.emplace(key, value);
    }
    return s;
}

models::ScanPolicy resolve_provider_scan_policy(const models::ScanPolicy& global,
                                                const std::map<std::string, nlohmann::json, std::less<>>& provider_policies,
                                                std::string_view provider_key,
                                                const std::optional<std::string>& account_policy) {
    if (account_policy) {
        // Account policy text that does not read as a ScanPolicy falls through to the provider
        // entry.
        if (auto own = json::read_text<models::ScanPolicy>(*account_policy)) return *own;
    }
    if (auto it = provider_policies.find(provider_key); it != provider_policies.end()) {
        const nlohmann::json& entry = it->second;
        models::ScanPolicy p;
        // For example, {"cpu":"4"} gives 4, while {"cpu":"abc"} takes the global cpu_percent.
        p.cpu_percent = parse_float(member_text_or(entry, "cpu", "2.0")).value_or(global.cpu_percent);
        p.network_mb = parse_float(member_text_or(entry, "net", "5.0")).value_or(global.network_mb);
        p.lookback_days = parse_signed(member_text_or(entry, "days", "7")).value_or(global.lookback_days);
        return p;
    }
    return global;
}

bool rule_enabled(const RuleSet& rules, std::string_view rule_id) {
    // No set means every rule runs, and an empty set means none does.
    if (!rules) return true;
    return rules->contains(rule_id);
}

std::uint64_t estimate_rule_step_count(std::string_view provider_key, const RuleSet& rules) {
    const std::string provider = text::ascii_lower(provider_key);
    std::uint64_t steps = provider == "aws" ? 18 : provider == "azure" ? 14 : provider == "gcp" ? 11 : 6;
    if (rules) steps = rules->size();
    // AWS gets one extra step when all rules are on or when aws_rds_idle is enabled. For example,
    // AWS with no set gives 19, AWS with {aws_rds_idle, x} gives 3, and Azure with an empty set
    // gives 0, raised to 1.
    if (provider == "aws" && (!rules || (!rules->empty() && rules->contains("aws_rds_idle")))) steps += 1;
    return std::max<std::uint64_t>(steps, 1);
}

RuleSet load_account_enabled_rules(const db::Pool& pool, std::string_view account_key) {
    auto rows = db::get_account_rules_config(pool, account_key);
    // With no rows, every rule stays on rather than every rule being off.
    if (!rows || rows->empty()) return std::nullopt;
    std::set<std::string, std::less<>> enabled;
    for (const auto& row : *rows) {
        if (!row.is_object()) continue;
        // A row with "enabled": false or without a string id is skipped. If every row is disabled,
        // the set is empty and no rule runs.
        if (auto on = row.find("enabled"); on != row.end() && on->is_boolean() && !on->get<bool>()) continue;
        if (auto id = row.find("id"); id != row.end() && id->is_string()) enabled.insert(id->get<std::string>());
    }
    return enabled;
}

}  // namespace ovt
