/*
 * Stores cloud profiles, proxy profiles and notification channels in SQLite. Each call runs on a
 * pooled connection through sql::with_connection. Secret columns are sealed on every write and
 * opened on read by open_secret. On read, an unopenable secret either fails the call or leaves an
 * empty value with the reason in the row's secret_error, as the caller chooses. Listing always
 * marks, so one unreadable row never hides the others. Deleting a proxy profile also clears the
 * references to it, in one transaction.
 */
#include "store/accounts.hpp"

#include "store/secrets.hpp"
#include "store/sql.hpp"

namespace ovt::db {

namespace {

// A row's sealed secret opened; one that cannot be opened fails the read or
// marks the row, as asked.
std::optional<std::string> open_secret(const std::optional<std::string>& stored, UnreadableSecret how,
                                       std::optional<std::string>& error) {
    // A NULL column is simply absent and sets no error.
    if (!stored) return std::nullopt;
    auto opened = secrets::try_open(*stored);
    if (opened) return std::move(*opened);
    // Throwing ends the read at this row, so the whole call fails.
    if (how == UnreadableSecret::fail) throw sql::Failure(opened.error());
    // In marking mode the row is kept; the caller can tell an unreadable secret from a missing one
    // by secret_error.
    error = std::move(opened.error());
    return std::nullopt;
}

CloudProfile read_cloud_profile(const sql::Row& row, UnreadableSecret how) {
    CloudProfile p;
    p.id = row.text("id");
    p.provider = row.text("provider");
    p.name = row.text("name");
    // Unreadable credentials read as an empty string.
    p.credentials = open_secret(row.text("credentials"), how, p.secret_error).value_or("");
    p.created_at = row.integer("created_at");
    p.timeout_seconds = row.opt_integer("timeout_seconds");
    p.policy_custom = row.opt_text("policy_custom");
    p.proxy_profile_id = row.opt_text("proxy_profile_id");
    return p;
}

ProxyProfile read_proxy_profile(const sql::Row& row, UnreadableSecret how) {
    ProxyProfile p;
    p.id = row.text("id");
    p.name = row.text("name");
    p.protocol = row.text("protocol");
    p.host = row.text("host");
    p.port = row.integer("port");
    p.auth_username = row.opt_text("auth_username");
    // Unlike the other two readers, an unreadable password stays absent instead of empty, the same
    // as a row with no password.
    p.auth_password = open_secret(row.opt_text("auth_password"), how, p.secret_error);
    p.created_at = row.integer("created_at");
    return p;
}

models::NotificationChannel read_channel(const sql::Row& row, UnreadableSecret how) {
    models::NotificationChannel c;
    c.id = row.text("id");
    c.name = row.text("name");
    c.method = row.text("method");
    // An unreadable config reads as an empty string.
    c.config = open_secret(row.text("config"), how, c.secret_error).value_or("");
    c.is_active = row.flag("is_active");
    c.proxy_profile_id = row.opt_text("proxy_profile_id");
    c.trigger_mode = row.opt_text("trigger_mode");
    c.min_savings = row.opt_real("min_savings");
    c.min_findings = row.opt_integer("min_findings");
    return c;
}

void exec_with_id(SQLite::Database& db, const char* statement, std::string_view id) {
    SQLite::Statement st(db, statement);
    sql::bind_text(st, 1, id);
    st.exec();
}

}  // namespace

Result<std::vector<CloudProfile>> list_cloud_profiles(const Pool& pool) {
    return sql::with_connection(pool, [](SQLite::Database& db) {
        SQLite::Statement st(db, "SELECT * FROM cloud_profiles");
        std::vector<CloudProfile> profiles;
        // One Row is made over the statement and reused; each executeStep moves it to the next
        // result row.
        const sql::Row row(st);
        while (st.executeStep()) profiles.push_back(read_cloud_profile(row, UnreadableSecret::mark));
        return profiles;
    });
}

Result<std::optional<CloudProfile>> get_cloud_profile(const Pool& pool, std::string_view id, UnreadableSecret how) {
    return sql::with_connection(pool, [&](SQLite::Database& db) -> std::optional<CloudProfile> {
        SQLite::Statement st(db, "SELECT * FROM cloud_profiles WHERE id = ?");
        sql::bind_text(st, 1, id);
        // No matching row gives an empty optional, not an error.
        if (!st.executeStep()) return std::nullopt;
        return read_cloud_profile(sql::Row(st), how);
    });
}

Result<std::string> save_cloud_profile(const Pool& pool, std::string_view provider, std::string_view name,
                                       std::string_view credentials, std::optional<std::int64_t> timeout_seconds,
                                       const std::optional<std::string>& policy_custom,
                                       const std::optional<std::string>& proxy_profile_id) {
    // The id and the creation time are fixed before a connection is taken; the returned id is the
    // new row's key.
    const std::string id = sql::new_uuid();
    const std::int64_t now = sql::now_unix();
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        const std::string sealed = secrets::seal(credentials);
        SQLite::Statement st(db,
                             "INSERT INTO cloud_profiles (id, provider, name, credentials, created_at, timeout_seconds, "
                             "policy_custom, proxy_profile_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        sql::bind_text(st, 1, id);
        sql::bind_text(st, 2, provider);
        sql::bind_text(st, 3, name);
        sql::bind_text(st, 4, sealed);
        st.bind(5, now);
        sql::bind_opt(st, 6, timeout_seconds);
        sql::bind_opt(st, 7, policy_custom);
        sql::bind_opt(st, 8, proxy_profile_id);
        st.exec();
        return id;
    });
}

Status update_cloud_profile(const Pool& pool, std::string_view id, std::string_view provider, std::string_view name,
                            std::string_view credentials, std::optional<std::int64_t> timeout_seconds,
                            const std::optional<std::string>& policy_custom,
                            const std::optional<std::string>& proxy_profile_id) {
    // Credentials are sealed again on every update. An id that matches no row changes nothing and
    // is not reported here.
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        const std::string sealed = secrets::seal(credentials);
        SQLite::Statement st(db,
                             "UPDATE cloud_profiles SET provider = ?, name = ?, credentials = ?, timeout_seconds = ?, "
                             "policy_custom = ?, proxy_profile_id = ? WHERE id = ?");
        sql::bind_text(st, 1, provider);
        sql::bind_text(st, 2, name);
        sql::bind_text(st, 3, sealed);
        sql::bind_opt(st, 4, timeout_seconds);
        sql::bind_opt(st, 5, policy_custom);
        sql::bind_opt(st, 6, proxy_profile_id);
        sql::bind_text(st, 7, id);
        st.exec();
    });
}

Result<std::string> delete_cloud_profile(const Pool& pool, std::string_view id) {
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        // When the id matches no row, the delete still runs and this fallback name is returned.
        std::string name = "Unknown Account";
        {
            SQLite::Statement st(db, "SELECT name FROM cloud_profiles WHERE id = ?");
            sql::bind_text(st, 1, id);
            if (st.executeStep()) name = sql::Row(st).text("name");
        }
        exec_with_id(db, "DELETE FROM cloud_profiles WHERE id = ?", id);
        return name;
    });
}

Result<std::vector<ProxyProfile>> list_proxy_profiles(const Pool& pool) {
    return sql::with_connection(pool, [](SQLite::Database& db) {
        SQLite::Statement st(db, "SELECT * FROM proxy_profiles ORDER BY created_at DESC");
        std::vector<ProxyProfile> profiles;
        const sql::Row row(st);
        while (st.executeStep()) profiles.push_back(read_proxy_profile(row, UnreadableSecret::mark));
        return profiles;
    });
}

Result<std::optional<ProxyProfile>> get_proxy_profile(const Pool& pool, std::string_view id, UnreadableSecret how) {
    return sql::with_connection(pool, [&](SQLite::Database& db) -> std::optional<ProxyProfile> {
        SQLite::Statement st(db, "SELECT * FROM proxy_profiles WHERE id = ?");
        sql::bind_text(st, 1, id);
        if (!st.executeStep()) return std::nullopt;
        return read_proxy_profile(sql::Row(st), how);
    });
}

Result<std::string> save_proxy_profile(const Pool& pool, const std::optional<std::string>& id, std::string_view name,
                                       std::string_view protocol, std::string_view host, std::int64_t port,
                                       const std::optional<std::string>& auth_username,
                                       const std::optional<std::string>& auth_password) {
    // A given id updates that profile and a missing one creates a new profile. Either way the id
    // used is returned.
    const std::string profile_id = id ? *id : sql::new_uuid();
    const std::int64_t now = sql::now_unix();
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        const auto sealed = secrets::seal_opt(auth_password);
        // created_at is not in the update list, so an existing profile keeps its first creation
        // time.
        SQLite::Statement st(db,
                             "INSERT INTO proxy_profiles (id, name, protocol, host, port, auth_username, auth_password, "
                             "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET "
                             "name = excluded.name, protocol = excluded.protocol, host = excluded.host, "
                             "port = excluded.port, auth_username = excluded.auth_username, "
                             "auth_password = excluded.auth_password");
        sql::bind_text(st, 1, profile_id);
        sql::bind_text(st, 2, name);
        sql::bind_text(st, 3, protocol);
        sql::bind_text(st, 4, host);
        st.bind(5, port);
        sql::bind_opt(st, 6, auth_username);
        sql::bind_opt(st, 7, sealed);
        st.bind(8, now);
        st.exec();
        return profile_id;
    });
}

Status delete_proxy_profile(const Pool& pool, std::string_view id) {
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        // The delete and the clearing of references in cloud profiles and channels are committed
        // together, so none of them is left pointing at a deleted profile.
        sql::Transaction tx(db);
        exec_with_id(db, "DELETE FROM proxy_profiles WHERE id = ?", id);
        exec_with_id(db, "UPDATE cloud_profiles SET proxy_profile_id = NULL WHERE proxy_profile_id = ?", id);
        exec_with_id(db, "UPDATE notification_channels SET proxy_profile_id = NULL WHERE proxy_profile_id = ?", id);
        tx.commit();
    });
}

Result<std::vector<models::NotificationChannel>> list_notification_channels(const Pool& pool) {
    return sql::with_connection(pool, [](SQLite::Database& db) {
        SQLite::Statement st(db, "SELECT * FROM notification_channels");
        std::vector<models::NotificationChannel> channels;
        const sql::Row row(st);
        while (st.executeStep()) channels.push_back(read_channel(row, UnreadableSecret::mark));
        return channels;
    });
}

Status save_notification_channel(const Pool& pool, const models::NotificationChannel& channel) {
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        const std::string sealed = secrets::seal(channel.config);
        // A row whose key conflicts is replaced whole, so every column is taken from the given
        // channel, the config sealed again.
        SQLite::Statement st(db,
                             "INSERT OR REPLACE INTO notification_channels (id, name, method, config, is_active, "
                             "proxy_profile_id, trigger_mode, min_savings, min_findings) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        sql::bind_text(st, 1, channel.id);
        sql::bind_text(st, 2, channel.name);
        sql::bind_text(st, 3, channel.method);
        sql::bind_text(st, 4, sealed);
        sql::bind_flag(st, 5, channel.is_active);
        sql::bind_opt(st, 6, channel.proxy_profile_id);
        sql::bind_opt(st, 7, channel.trigger_mode);
        sql::bind_opt(st, 8, channel.min_savings);
        sql::bind_opt(st, 9, channel.min_findings);
        st.exec();
    });
}

Status delete_notification_channel(const Pool& pool, std::string_view id) {
    // An id with no row deletes nothing and still succeeds.
    return sql::with_connection(
        pool, [&](SQLite::Database& db) { exec_with_id(db, "DELETE FROM notification_channels WHERE id = ?", id); });
}

}  // namespace ovt::db
