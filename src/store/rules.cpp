/*
 * Reads and writes per-account scan rule settings by joining the rule catalogue with each
 * account's override rows, and turns each row into a JSON setting through one shared builder. An
 * account id is first resolved to a provider, either from its aws_local prefix or from the stored
 * cloud profile, and that provider picks the catalogue rows.
 */
#include "store/rules.hpp"

#include "store/sql.hpp"

namespace ovt::db {

namespace {

// Account ids with this prefix need no profile row; they read the aws catalogue.
constexpr std::string_view kLocalPrefix = "aws_local:";

// Text columns of the catalogue read tolerantly: a value another tool wrote
// that is not text reads as "".
std::string text_or_empty(const sql::Row& row, const char* name) {
    try {
        return row.text(name);
    } catch (const sql::Failure&) {
        return {};
    }
}

// params holds the raw column text, not parsed JSON; nlohmann orders object keys itself, so the
// insertion order here does not shape the output.
nlohmann::json rule_setting(const sql::Row& row, bool enabled, const char* params_column) {
    nlohmann::json rule = nlohmann::json::object();
    rule["description"] = text_or_empty(row, "description");
    rule["enabled"] = enabled;
    rule["id"] = text_or_empty(row, "id");
    rule["name"] = text_or_empty(row, "name");
    rule["params"] = text_or_empty(row, params_column);
    return rule;
}

}  // namespace

Result<std::vector<nlohmann::json>> get_account_rules_config(const Pool& pool, std::string_view account_id) {
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        std::string provider;
        // The account id itself is still bound below, so overrides of a local account are kept
        // under its full prefixed id.
        if (account_id.size() >= kLocalPrefix.size() && account_id.starts_with(kLocalPrefix)) {
            provider = "aws";
        } else {
            sql::Prepared prepared(db, "SELECT provider FROM cloud_profiles WHERE id = ?");
            SQLite::Statement& st = *prepared;
            sql::bind_text(st, 1, account_id);
            if (!st.executeStep()) throw sql::Failure("Account not found");
            provider = sql::Row(st).text("provider");
        }
        // The LEFT JOIN keeps every catalogue rule of the provider. With no override row, a rule
        // reads as enabled with its defaults; an override with NULL custom_params keeps its
        // enabled value but takes the default parameters.
        sql::Prepared prepared(db,
                               "SELECT t.id, t.name, t.description, t.default_params,\n"
                               "       COALESCE(c.enabled, 1) as enabled,\n"
                               "       COALESCE(c.custom_params, t.default_params) as params\n"
                               "FROM scan_rule_templates t\n"
                               "LEFT JOIN account_scan_config c ON t.id = c.rule_id AND c.account_id = ?\n"
                               "WHERE t.provider = ?");
        SQLite::Statement& st = *prepared;
        sql::bind_text(st, 1, account_id);
        sql::bind_text(st, 2, provider);
        std::vector<nlohmann::json> rules;
        // The row view is made once and reads whichever row the latest executeStep reached.
        const sql::Row row(st);
        while (st.executeStep()) {
            rules.push_back(rule_setting(row, row.flag("enabled"), "params"));
        }
        return rules;
    });
}

Status update_account_rule_config(const Pool& pool, std::string_view account_id, std::string_view rule_id,
                                  bool enabled, const std::optional<std::string>& custom_params) {
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        // A second call for the same account and rule replaces the earlier row whole, so enabled
        // and custom_params are both overwritten.
        SQLite::Statement st(db,
                             "INSERT OR REPLACE INTO account_scan_config (account_id, rule_id, enabled, custom_params) "
                             "VALUES (?, ?, ?, ?)");
        sql::bind_text(st, 1, account_id);
        sql::bind_text(st, 2, rule_id);
        sql::bind_flag(st, 3, enabled);
        sql::bind_opt(st, 4, custom_params);
        st.exec();
    });
}

Result<std::vector<nlohmann::json>> get_provider_rules_config(const Pool& pool, std::string_view provider) {
    // Only the exact key aws_local is mapped; a prefixed profile key is passed on as is.
    const std::string key = provider == "aws_local" ? std::string("aws") : std::string(provider);
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        SQLite::Statement st(db,
                             "SELECT id, name, description, default_params\n"
                             "FROM scan_rule_templates\n"
                             "WHERE provider = ?");
        sql::bind_text(st, 1, key);
        std::vector<nlohmann::json> rules;
        const sql::Row row(st);
        while (st.executeStep()) rules.push_back(rule_setting(row, true, "default_params"));
        return rules;
    });
}

}  // namespace ovt::db
