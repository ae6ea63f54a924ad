/*
 * Resolves service endpoints and one AWS identity for the program from environment variables and
 * the shared config and credentials files. load_config_from_env builds the HTTP client, reads both
 * profile files once into a ProfileFiles, picks the region, and returns environment keys when both
 * are set. Otherwise a Loader walks the chosen profile, turning it into credentials in one of
 * three ways: static keys; an STS AssumeRole call signed with a source identity, which may be
 * resolved recursively from another profile; or a cached single sign-on token exchanged at the SSO
 * portal. When that token has expired, the Loader refreshes it through SSO-OIDC and rewrites the
 * cache. Failures are carried in the credentials result of SdkConfig.
 */
#include "aws/config.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "aws/client.hpp"
#include "aws/ini.hpp"
#include "aws/xml.hpp"
#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "json/writer.hpp"
#include "net/endpoints.hpp"
#include "platform/clock.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace ovt::aws {

namespace fs = std::filesystem;

namespace services {
// Fields follow ServiceInfo: signing name, host prefix, endpoint-variable suffix, net::endpoints
// entry and query API version; entries here with no version carry an empty one.
const ServiceInfo ec2{"ec2", "ec2", "EC2", "aws_ec2", "2016-11-15"};
const ServiceInfo rds{"rds", "rds", "RDS", "aws_rds", "2014-10-31"};
const ServiceInfo elbv2{"elasticloadbalancing", "elasticloadbalancing", "ELASTIC_LOAD_BALANCING_V2", "aws_elbv2",
                        "2015-12-01"};
const ServiceInfo cloudwatch{"monitoring", "monitoring", "CLOUDWATCH", "aws_cloudwatch", "2010-08-01"};
const ServiceInfo logs{"logs", "logs", "CLOUDWATCH_LOGS", "aws_logs", ""};
const ServiceInfo sts{"sts", "sts", "STS", "aws_sts", "2011-06-15"};
const ServiceInfo s3{"s3", "s3", "S3", "aws_s3", ""};
// Signing name and host prefix differ here: region us-west-2 gives the default host
// portal.sso.us-west-2.amazonaws.com.
const ServiceInfo sso{"awsssoportal", "portal.sso", "SSO", "aws_sso", ""};
const ServiceInfo sso_oidc{"sso-oauth", "oidc", "SSO_OIDC", "aws_sso_oidc", ""};
}  // namespace services

namespace {

std::string without_trailing_slash(std::string url) {
    while (url.ends_with('/') && !url.ends_with("://")) url.pop_back();
    return url;
}

// Only a bare "~" or a "~/" prefix is expanded against the home directory; "~other/x" and every
// other path are returned as written.
fs::path expand_home(const std::string& p) {
    if (p == "~") return platform::home_dir();
    if (p.starts_with("~/")) return platform::home_dir() / p.substr(2);
    return fs::path(p);
}

}  // namespace

Result<Endpoint> resolve_endpoint(const ServiceInfo& service, std::string_view region) {
    // Both override variables are trimmed and lose trailing slashes; they and a net::endpoints
    // entry are all flagged custom.
    if (auto v = platform::env::get_nonempty(fmt::format("AWS_ENDPOINT_URL_{}", service.env_suffix)))
        return Endpoint{without_trailing_slash(text::trim(*v)), true};
    if (auto v = platform::env::get_nonempty("AWS_ENDPOINT_URL")) return Endpoint{without_trailing_slash(text::trim(*v)), true};
    auto entry = net::endpoints::resolve(service.endpoint_name);
    if (entry) return Endpoint{*entry, true};
    // Only the exact "unknown endpoint: <name>" error falls through to the public address; any
    // other lookup error is returned as it stands.
    if (entry.error() != fmt::format("unknown endpoint: {}", service.endpoint_name)) return fail(entry.error());
    if (auto st = net::url::check_host_part(region, "region"); !st) return fail(st.error());
    return Endpoint{fmt::format("https://{}.{}.amazonaws.com", service.host_prefix, region), false};
}

fs::path shared_config_file() {
    if (auto v = platform::env::get_nonempty("AWS_CONFIG_FILE")) return expand_home(*v);
    const fs::path home = platform::home_dir();
    // An unknown home directory yields an empty path, which load_file treats as no file.
    return home.empty() ? fs::path() : home / ".aws" / "config";
}

fs::path shared_credentials_file() {
    if (auto v = platform::env::get_nonempty("AWS_SHARED_CREDENTIALS_FILE")) return expand_home(*v);
    const fs::path home = platform::home_dir();
    return home.empty() ? fs::path() : home / ".aws" / "credentials";
}

namespace {

struct ProfileFiles {
    ini::File config;
    ini::File credentials;
    std::string config_error;  // a file that exists but cannot be read
    std::string credentials_error;

    // For "default" a plain [default] section wins; otherwise, and for every other name, the first
    // [profile <name>] section matches, comparing the text after the prefix with surrounding
    // spaces trimmed, so [profile  dev ] serves "dev".
    const ini::Section* config_profile(std::string_view name) const {
        if (name == "default")
            if (auto s = config.find("default")) return s;
        for (const auto& s : config.sections()) {
            if (!s.name.starts_with("profile ")) continue;
            if (text::trim(std::string_view(s.name).substr(8)) == name) return &s;
        }
        return nullptr;
    }
    // Credentials sections carry no "profile " prefix, so the name is looked up as written.
    const ini::Section* credentials_profile(std::string_view name) const { return credentials.find(name); }
};

// An empty path does nothing. A read or parse failure records its message in error and leaves into
// as it was. An empty read result also leaves into unchanged, so later lookups simply find no
// section.
void load_file(const fs::path& path, ini::File& into, std::string& error) {
    if (path.empty()) return;
    auto text = ini::read_text_file(path);
    if (!text) {
        error = text.error();
        return;
    }
    if (!*text) return;
    auto parsed = ini::File::parse(std::move(**text), path.string());
    if (!parsed) {
        error = parsed.error();
        return;
    }
    into = std::move(*parsed);
}

ProfileFiles load_profile_files() {
    ProfileFiles f;
    load_file(shared_config_file(), f.config, f.config_error);
    load_file(shared_credentials_file(), f.credentials, f.credentials_error);
    return f;
}

// Identity failures built through this helper are tagged ErrorKind::Construction.
std::unexpected<Error> no_identity(std::string message) { return aws_fail(ErrorKind::Construction, std::move(message)); }

// Key and secret must both be present and non-empty, else nullopt; the session token defaults to
// empty and no expiry is set.
std::optional<Credentials> static_keys(const ini::Section* s) {
    if (!s) return std::nullopt;
    auto key = s->get("aws_access_key_id");
    auto secret = s->get("aws_secret_access_key");
    if (!key || !secret || key->empty() || secret->empty()) return std::nullopt;
    Credentials c{*key, *secret, s->get("aws_session_token").value_or(""), std::nullopt};
    return c;
}

// Keys count only when both variables are non-empty; AWS_SESSION_TOKEN takes precedence over
// AWS_SECURITY_TOKEN.
std::optional<Credentials> environment_keys() {
    auto key = platform::env::get_nonempty("AWS_ACCESS_KEY_ID");
    auto secret = platform::env::get_nonempty("AWS_SECRET_ACCESS_KEY");
    if (!key || !secret) return std::nullopt;
    Credentials c{*key, *secret, "", std::nullopt};
    if (auto t = platform::env::get_nonempty("AWS_SESSION_TOKEN"))
        c.session_token = *t;
    else if (auto t2 = platform::env::get_nonempty("AWS_SECURITY_TOKEN"))
        c.session_token = *t2;
    return c;
}

// Holds a reference to the ProfileFiles, which must outlive it, plus the shared HTTP client.
struct Loader {
    const ProfileFiles& files;
    std::shared_ptr<const net::HttpClient> http;
    std::string region;  // for STS and the SSO services when the profile names none

    AwsResult<Credentials> assume_role(const ini::Section& profile, const Credentials& source) const {
        // Any mfa_serial setting rejects the profile before a request is made.
        if (profile.get("mfa_serial")) return no_identity("roles that need an MFA code are not supported");
        // A fresh context carries the source identity, so the STS call is signed with the source
        // credentials.
        auto ctx = std::make_shared<ClientContext>();
        ctx->credentials = source;
        ctx->http = http;
        // STS region: the profile's region, else the loader's, else us-east-1.
        const std::string sts_region = profile.get("region").value_or(region.empty() ? "us-east-1" : region);
        QueryClient sts(ctx, services::sts, sts_region);
        // role_arn is present because profile_credentials calls this only when it is set; the
        // session name defaults to a fixed prefix plus the current Unix time.
        Params params{{"RoleArn", *profile.get("role_arn")},
                      {"RoleSessionName", profile.get("role_session_name")
                                              .value_or(fmt::format("orvanta-hub-{}", platform::now_unix()))}};
        if (auto ext = profile.get("external_id")) params.emplace_back("ExternalId", *ext);
        if (auto dur = profile.get("duration_seconds")) params.emplace_back("DurationSeconds", *dur);
        auto reply = sts.call("AssumeRole", params);
        if (!reply) return std::unexpected(reply.error());
        const pugi::xml_node c = xml::child(reply->result(), "Credentials");
        // Expiration is parsed from RFC 3339 text; keys missing from the reply are caught just
        // below.
        Credentials out{xml::text(c, "AccessKeyId"), xml::text(c, "SecretAccessKey"), xml::text(c, "SessionToken"),
                        timefmt::parse_rfc3339(xml::text(c, "Expiration"))};
        if (out.access_key_id.empty() || out.secret_access_key.empty())
            return aws_fail(ErrorKind::Response, "AssumeRole returned no credentials");
        return out;
    }

    AwsResult<std::string> sso_token(const std::string& cache_key, const std::optional<std::string>& sso_region,
                                     bool refreshable) const {
        const fs::path home = platform::home_dir();
        // The cache file is named by the hex SHA-1 of the cache key, which is the sso-session name
        // or the start URL, under ~/.aws/sso/cache.
        const fs::path file = home / ".aws" / "sso" / "cache" / (crypto::hex(crypto::sha1(cache_key)) + ".json");
        auto text = ini::read_text_file(file);
        // A read error and an empty read result both mean there is no token to use.
        if (!text || !*text) return no_identity("no cached single sign-on token; run \"aws sso login\"");
        auto doc = nlohmann::json::parse(**text, nullptr, false);
        if (!doc.is_object() || !doc.contains("accessToken") || !doc["accessToken"].is_string())
            return no_identity("the cached single sign-on token cannot be read; run \"aws sso login\"");
        // A cache written by another tool may hold members of other types.
        const auto text_member = [&doc](const char* key) -> std::optional<std::string> {
            const auto it = doc.find(key);
            if (it == doc.end() || !it->is_string()) return std::nullopt;
            return it->get<std::string>();
        };
        const auto expires = text_member("expiresAt");
        if (!expires)
            return no_identity("the cached single sign-on token has no readable expiresAt time; run \"aws sso login\"");
        const auto at = timefmt::parse_rfc3339(*expires);
        if (!at) return no_identity("the cached single sign-on token has no readable expiresAt time; run \"aws sso login\"");
        // The cached token is used as is only while expiresAt lies strictly in the future; at or
        // past that second it counts as expired.
        if (*at > platform::now_unix()) return doc["accessToken"].get<std::string>();

        // Expired: refresh through SSO-OIDC when the cache allows it.
        const bool can_refresh = refreshable && doc.contains("refreshToken") && doc.contains("clientId") &&
                                 doc.contains("clientSecret") && doc["refreshToken"].is_string() &&
                                 doc["clientId"].is_string() && doc["clientSecret"].is_string();
        // A refresh needs refreshable set, which only sso-session profiles pass, plus string
        // refreshToken, clientId and clientSecret members in the cache.
        if (!can_refresh) return no_identity("the single sign-on session has expired; run \"aws sso login\"");
        // A parseable registrationExpiresAt that has passed blocks the refresh; a missing or
        // unreadable one does not.
        if (auto reg = timefmt::parse_rfc3339(text_member("registrationExpiresAt").value_or(""));
            reg && *reg <= platform::now_unix())
            return no_identity("the single sign-on session has expired; run \"aws sso login\"");
        // OIDC region: the given sso_region, else the cache's region member, else the loader's
        // region.
        const std::string oidc_region = sso_region.value_or(text_member("region").value_or(region));
        auto endpoint = resolve_endpoint(services::sso_oidc, oidc_region);
        if (!endpoint) return no_identity(endpoint.error());
        nlohmann::json body{{"clientId", doc["clientId"]},
                            {"clientSecret", doc["clientSecret"]},
                            {"grantType", "refresh_token"},
                            {"refreshToken", doc["refreshToken"]}};
        // Sends the client registration and refresh token as JSON to <endpoint>/token. Transport
        // failures become Dispatch errors, and replies that are not ok are parsed as AWS error
        // replies.
        auto reply = http->post(endpoint->base_url + "/token").json(body).send();
        if (!reply) return aws_fail(ErrorKind::Dispatch, reply.error());
        if (!reply->ok()) return std::unexpected(parse_error_reply(reply->status, reply->body));
        auto answer = reply->json();
        if (!answer || !answer->is_object() || !answer->contains("accessToken") || !(*answer)["accessToken"].is_string())
            return aws_fail(ErrorKind::Response, "the token reply holds no access token");
        doc["accessToken"] = (*answer)["accessToken"];
        const auto lifetime = answer->find("expiresIn");
        // A missing or non-integer expiresIn is taken as 3600 seconds: at Unix time 1000 the new
        // expiresAt is the RFC 3339 form of 4600.
        const long long expires_in =
            lifetime != answer->end() && lifetime->is_number_integer() ? lifetime->get<long long>() : 3600LL;
        doc["expiresAt"] = timefmt::rfc3339(platform::now_unix() + expires_in);
        // A rotated refresh token replaces the cached one; otherwise the old one is kept.
        if (answer->contains("refreshToken") && (*answer)["refreshToken"].is_string())
            doc["refreshToken"] = (*answer)["refreshToken"];
        (void)ini::write_file_atomic(file, json::dump_compact(doc), fs::perms::owner_read | fs::perms::owner_write);
        // The updated document was just written back atomically with owner-only read/write
        // permission. That write's result is discarded, so a failed write still returns the new
        // token.
        return doc["accessToken"].get<std::string>();
    }

    AwsResult<Credentials> sso(const std::string& name, const ini::Section& profile) const {
        std::optional<std::string> start_url = profile.get("sso_start_url");
        std::optional<std::string> sso_region = profile.get("sso_region");
        std::string cache_key;
        bool refreshable = false;
        // An sso_session replaces the profile's start URL and region with those of its
        // [sso-session <name>] section, keys the cache by the session name and allows refresh. A
        // profile with only sso_start_url keys the cache by that URL and is not refreshed.
        if (auto session = profile.get("sso_session")) {
            const ini::Section* s = files.config.find("sso-session " + *session);
            if (!s) return no_identity(fmt::format("the sso-session '{}' of profile '{}' is not configured", *session, name));
            start_url = s->get("sso_start_url");
            sso_region = s->get("sso_region");
            cache_key = *session;
            refreshable = true;
        } else if (start_url) {
            cache_key = *start_url;
        }
        auto account = profile.get("sso_account_id");
        auto role = profile.get("sso_role_name");
        // Account, role and an SSO region are required; the start URL is only used as the cache
        // key.
        if (!account || !role || !sso_region)
            return no_identity(fmt::format("the single sign-on settings of profile '{}' are incomplete", name));
        auto token = sso_token(cache_key, sso_region, refreshable);
        if (!token) return std::unexpected(token.error());

        auto endpoint = resolve_endpoint(services::sso, *sso_region);
        if (!endpoint) return no_identity(endpoint.error());
        // Role credentials come from <portal>/federation/credentials, with account and role as
        // query parameters and the token in a header marked sensitive.
        auto reply = http->get(endpoint->base_url + "/federation/credentials")
                         .query({{"account_id", *account}, {"role_name", *role}})
                         .sensitive_header("x-amz-sso_bearer_token", *token)
                         .send();
        if (!reply) {
            Error e;
            // A transport error whose text contains "timed out" is classed as Timeout, any other
            // as Dispatch.
            e.kind = text::contains(reply.error(), "timed out") ? ErrorKind::Timeout : ErrorKind::Dispatch;
            e.message = reply.error();
            return std::unexpected(e);
        }
        if (!reply->ok()) return std::unexpected(parse_error_reply(reply->status, reply->body));
        auto doc = reply->json();
        if (!doc || !doc->is_object() || !doc->contains("roleCredentials") || !(*doc)["roleCredentials"].is_object())
            return aws_fail(ErrorKind::Response, "the single sign-on reply holds no role credentials");
        const auto& rc = (*doc)["roleCredentials"];
        const auto text_of = [&rc](const char* key) {
            const auto it = rc.find(key);
            return it != rc.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        Credentials c{text_of("accessKeyId"), text_of("secretAccessKey"), text_of("sessionToken"), std::nullopt};
        // expiration is read as milliseconds and truncated to seconds, so 1234567 becomes 1234; a
        // missing or non-integer value leaves no expiry.
        if (rc.contains("expiration") && rc["expiration"].is_number_integer())
            c.expires_at = rc["expiration"].get<long long>() / 1000;
        if (c.access_key_id.empty() || c.secret_access_key.empty())
            return aws_fail(ErrorKind::Response, "the single sign-on reply holds no role credentials");
        return c;
    }

    // Resolution order: role (role_arn), single sign-on, keys in the credentials file, then keys
    // in the config file. File read errors are reported only when all of these find nothing.
    AwsResult<Credentials> profile_credentials(const std::string& name, int depth) const {
        // depth starts at 0 and grows by one per source_profile hop, so a chain of up to six
        // profiles resolves and a seventh is refused.
        if (depth > 5) return no_identity(fmt::format("the source_profile chain of profile '{}' is too long", name));
        const ini::Section* cfg = files.config_profile(name);
        const ini::Section* creds = files.credentials_profile(name);

        if (cfg && cfg->get("role_arn")) {
            // Placeholder error; each branch below either overwrites it or returns.
            AwsResult<Credentials> source = no_identity("");
            if (auto src = cfg->get("source_profile")) {
                // A profile that names itself uses its own keys.
                if (*src == name) {
                    // Credentials-file keys are tried before config-file keys.
                    if (auto keys = static_keys(creds)) source = *keys;
                    else if (auto ck = static_keys(cfg)) source = *ck;
                    else return no_identity(fmt::format("profile '{}' has no keys of its own", name));
                } else {
                    // The source profile is resolved in full, so it may itself assume a role or
                    // use single sign-on, chaining roles.
                    source = profile_credentials(*src, depth + 1);
                }
            } else if (auto cs = cfg->get("credential_source"); cs && *cs == "Environment") {
                if (auto env = environment_keys()) source = *env;
                else return no_identity("credential_source Environment needs AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY");
            } else {
                return no_identity(fmt::format("profile '{}' names a role without a supported source", name));
            }
            // A failed source identity is returned unchanged without calling STS.
            if (!source) return source;
            return assume_role(*cfg, *source);
        }
        // role_arn takes precedence, so single sign-on settings apply only to profiles without
        // one.
        if (cfg && (cfg->get("sso_session") || cfg->get("sso_start_url"))) return sso(name, *cfg);
        if (auto keys = static_keys(creds)) return *keys;
        if (auto keys = static_keys(cfg)) return *keys;
        // credential_process is reported only when no keys were found in either file.
        if (cfg && cfg->get("credential_process"))
            return no_identity(fmt::format("profile '{}' uses credential_process, which is not supported", name));
        if (!files.credentials_error.empty()) return no_identity(files.credentials_error);
        if (!files.config_error.empty()) return no_identity(files.config_error);
        // "Could not be found" is used only when neither file has the profile; a profile that
        // exists but yields nothing gets the holds-no-credentials message.
        if (!cfg && !creds) return no_identity(fmt::format("the AWS profile '{}' could not be found", name));
        return no_identity(fmt::format("the AWS profile '{}' holds no credentials", name));
    }
};

}  // namespace

SdkConfig load_config_from_env() {
    SdkConfig config;
    net::ClientOptions options;
    // Redirects are not followed; connection setup is limited to 10 s and the overall timeout to
    // 120 s.
    options.follow_redirects = false;
    options.connect_timeout = std::chrono::milliseconds(10'000);
    options.timeout = std::chrono::milliseconds(120'000);
    config.http = std::make_shared<net::HttpClient>(options);

    const ProfileFiles files = load_profile_files();
    // The profile name is used untrimmed, both for the region lookup and for credentials.
    std::string profile = platform::env::get_nonempty("AWS_PROFILE").value_or("default");

    // Environment regions are trimmed; the profile region is used only when neither variable is
    // set, and only when non-empty.
    if (auto r = platform::env::get_nonempty("AWS_REGION"))
        config.region = text::trim(*r);
    else if (auto r2 = platform::env::get_nonempty("AWS_DEFAULT_REGION"))
        config.region = text::trim(*r2);
    else if (const ini::Section* s = files.config_profile(profile))
        if (auto r3 = s->get("region"); r3 && !r3->empty()) config.region = *r3;
    // A region variable of only spaces trims to empty and is dropped here, leaving no region
    // rather than "" and without falling back to the profile.
    if (config.region && config.region->empty()) config.region.reset();

    // Environment keys win over any profile, and profile stays empty to show the identity did not
    // come from one.
    if (auto env = environment_keys()) {
        config.credentials = *env;
        return config;
    }
    config.profile = profile;
    // files lives on this stack frame, and the loader's reference to it is used only inside the
    // next call.
    Loader loader{files, config.http, config.region.value_or("")};
    config.credentials = loader.profile_credentials(profile, 0);
    return config;
}

}  // namespace ovt::aws
