/*
 * Collects cloud accounts that could be imported, from the AWS profiles reported by aws_utils,
 * from provider environment variables and from Google credential documents. Each becomes a
 * CloudImportCandidate whose credentials are a JSON or token string. push_import_candidate drops
 * blank names and duplicates and assigns ids. discover_import_candidates_masked returns masked
 * copies and remembers the full candidates by id in a process-wide table under a mutex. The
 * resolve_imported_* functions later match masked text sent back against that table and return the
 * full value, so they find matches only after a masked listing has run.
 */
#include "aws/discovery.hpp"

#include <fmt/format.h>
#include <map>
#include <mutex>
#include <fstream>
#include <sstream>

#include "aws/profiles.hpp"
#include "json/writer.hpp"
#include "model/masking.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "util/text.hpp"

namespace ovt {

namespace fs = std::filesystem;

namespace {

// ASCII letters lower-cased, digits kept, every other character one "_".
std::string id_part(std::string_view s) {
    std::string out;
    // Input is decoded as UTF-8, so a multi-byte character becomes one "_": "file:~/.aws/config
    // (sso)" gives "file____aws_config__sso_".
    for (char32_t c : text::decode_utf8(s)) {
        if (c >= 'A' && c <= 'Z')
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out.push_back(static_cast<char>(c));
        else
            out.push_back('_');
    }
    return out;
}

std::string lower(std::string_view s) { return text::to_lower(s); }

// nlohmann::json objects keep their keys sorted, so the same members always dump to the same text.
std::string compact(const nlohmann::json& object) { return json::dump_compact(object); }

void aws_profiles(std::vector<CloudImportCandidate>& out, std::set<std::string>& seen) {
    // Holds the lower-cased name of every listed profile, including those skipped below, so the
    // SSO candidate list cannot add a second entry for that name in any letter case.
    std::set<std::string> remembered;
    if (auto profiles = aws_utils::list_profiles()) {
        for (const auto& p : *profiles) {
            remembered.insert(lower(p.name));
            const std::string key = text::trim(p.key);
            const std::string secret = text::trim(p.secret);
            std::string region = text::trim(p.region);
            // A blank region falls back to aws_utils::kDefaultRegion, and a blank auth type to
            // access_key.
            if (region.empty()) region = aws_utils::kDefaultRegion;
            std::string auth = lower(text::trim(p.auth_type));
            if (auth.empty()) auth = "access_key";
            std::string credentials;
            // Keys win: a profile with both key and secret becomes an access_key candidate
            // whatever its auth type. An sso profile without keys carries only its name and
            // region, and any other profile is skipped.
            if (!key.empty() && !secret.empty())
                credentials = compact({{"auth_type", "access_key"}, {"key", key}, {"region", region}, {"secret", secret}});
            else if (auth == "sso")
                credentials = compact({{"auth_type", "sso"}, {"profile", p.name}, {"region", region}});
            else
                continue;
            const std::string_view source = auth == "sso" ? "file:~/.aws/config (sso)" : "file:~/.aws/credentials";
            push_import_candidate(out, seen, "aws", p.name, credentials, region, source, "aws_local");
        }
    }
    if (auto sso = aws_utils::list_sso_profile_candidates()) {
        for (const auto& c : *sso) {
            if (remembered.contains(lower(c.name))) continue;
            std::string region = text::trim(c.region);
            if (region.empty()) region = aws_utils::kDefaultRegion;
            push_import_candidate(out, seen, "aws", c.name,
                                  compact({{"auth_type", "sso"}, {"profile", c.name}, {"region", region}}), region,
                                  "file:~/.aws/config (sso)", "aws_local");
        }
    }
}

void gcp(std::vector<CloudImportCandidate>& out, std::set<std::string>& seen) {
    // Every document found is offered under this one name; their differing source strings keep
    // them apart in the dedupe key.
    const std::string name = read_env_trimmed({"OVT_GCP_PROFILE"}).value_or("gcp-adc");
    std::vector<std::pair<std::string, std::string>> documents;  // text, source
    if (auto path = read_env_trimmed({"GOOGLE_APPLICATION_CREDENTIALS"}))
        if (auto doc = read_file_if_exists(*path))
            documents.emplace_back(*doc, fmt::format("env:GOOGLE_APPLICATION_CREDENTIALS ({})", *path));
    // Either variable is reported with the same source label.
    if (auto doc = read_env_trimmed({"GOOGLE_SERVICE_ACCOUNT_JSON", "GCP_SERVICE_ACCOUNT_JSON"}))
        documents.emplace_back(*doc, "env:GCP_SERVICE_ACCOUNT_JSON");
    fs::path gcloud;
    // CLOUDSDK_CONFIG replaces the gcloud folder of the platform configuration directory as the
    // place to look for application_default_credentials.json.
    if (auto dir = read_env_trimmed({"CLOUDSDK_CONFIG"}))
        gcloud = fs::path(*dir);
    else if (const fs::path config = platform::config_dir(); !config.empty())
        gcloud = config / "gcloud";
    if (!gcloud.empty()) {
        const fs::path file = gcloud / "application_default_credentials.json";
        if (auto doc = read_file_if_exists(file)) documents.emplace_back(*doc, fmt::format("file:{}", file.string()));
    }
    for (const auto& [doc, source] : documents) {
        const auto parsed = nlohmann::json::parse(doc, nullptr, false);
        // Only text that parses as a JSON object is offered; the stored credentials are the
        // trimmed document text, not a re-serialized copy.
        if (parsed.is_discarded() || !parsed.is_object()) continue;
        push_import_candidate(out, seen, "gcp", name, text::trim(doc), std::nullopt, source, "cloud_profile");
    }
}

}  // namespace

// The first name whose value is valid UTF-8 and not blank after trimming wins; invalid or blank
// values fall through to the next name, and nullopt means none qualified.
std::optional<std::string> read_env_trimmed(std::initializer_list<std::string_view> names) {
    for (auto name : names) {
        auto v = platform::env::get(name);
        if (!v || !text::is_valid_utf8(*v)) continue;
        std::string t = text::trim(*v);
        if (!t.empty()) return t;
    }
    return std::nullopt;
}

std::optional<std::string> read_file_if_exists(const fs::path& path) {
    std::error_code ec;
    // Only regular files are read; the error_code overload turns a stat failure into "absent"
    // instead of an exception.
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    // A stream error, text that is not valid UTF-8, or a blank file all yield nullopt, so callers
    // never receive an empty document.
    if (in.bad()) return std::nullopt;
    const std::string textv = s.str();
    if (!text::is_valid_utf8(textv)) return std::nullopt;
    std::string t = text::trim(textv);
    if (t.empty()) return std::nullopt;
    return t;
}

void push_import_candidate(std::vector<CloudImportCandidate>& list, std::set<std::string>& seen,
                           std::string_view provider, std::string_view name, std::string credentials,
                           std::optional<std::string> region, std::string_view source, std::string_view import_kind) {
    const std::string trimmed = text::trim(name);
    if (trimmed.empty()) return;
    const std::string prov = lower(text::trim(provider));
    // Dedupe key: the import kind as given, then provider, source and trimmed name lower-cased.
    // The first candidate with a key wins, so call order decides precedence, with AWS profile
    // files ahead of AWS variables.
    const std::string key = fmt::format("{}|{}|{}|{}", import_kind, prov, lower(source), lower(trimmed));
    if (!seen.insert(key).second) return;
    CloudImportCandidate c;
    // The id joins the four parts, each reduced by id_part, with underscores.
    c.id = fmt::format("{}_{}_{}_{}", id_part(import_kind), id_part(prov), id_part(source), id_part(trimmed));
    c.provider = prov;
    c.name = trimmed;
    c.credentials = std::move(credentials);
    c.region = std::move(region);
    c.source = std::string(source);
    c.import_kind = std::string(import_kind);
    list.push_back(std::move(c));
}

std::vector<CloudImportCandidate> discover_importable_cloud_accounts() {
    std::vector<CloudImportCandidate> out;
    std::set<std::string> seen;
    aws_profiles(out, seen);

    // AWS
    if (auto key = read_env_trimmed({"AWS_ACCESS_KEY_ID"}))
        if (auto secret = read_env_trimmed({"AWS_SECRET_ACCESS_KEY"})) {
            // Variable-based AWS candidates default to us-east-1; the name comes from AWS_PROFILE,
            // then OVT_AWS_PROFILE, else aws-env.
            const std::string region = read_env_trimmed({"AWS_REGION", "AWS_DEFAULT_REGION"}).value_or("us-east-1");
            push_import_candidate(out, seen, "aws", read_env_trimmed({"AWS_PROFILE", "OVT_AWS_PROFILE"}).value_or("aws-env"),
                                  compact({{"auth_type", "access_key"}, {"key", *key}, {"region", region}, {"secret", *secret}}),
                                  region, "env:AWS_ACCESS_KEY_ID", "aws_local");
        }
    // Azure
    {
        auto sub = read_env_trimmed({"AZURE_SUBSCRIPTION_ID"});
        auto tenant = read_env_trimmed({"AZURE_TENANT_ID"});
        auto client = read_env_trimmed({"AZURE_CLIENT_ID"});
        auto secret = read_env_trimmed({"AZURE_CLIENT_SECRET"});
        // All four Azure variables are required, and no region is recorded.
        if (sub && tenant && client && secret)
            push_import_candidate(out, seen, "azure", read_env_trimmed({"OVT_AZURE_PROFILE"}).value_or("azure-env"),
                                  compact({{"client_id", *client},
                                           {"client_secret", *secret},
                                           {"subscription_id", *sub},
                                           {"tenant_id", *tenant}}),
                                  std::nullopt, "env:AZURE_*", "cloud_profile");
    }
    gcp(out, seen);
    // Alibaba
    if (auto id = read_env_trimmed({"ALIBABA_CLOUD_ACCESS_KEY_ID", "ALICLOUD_ACCESS_KEY_ID"}))
        if (auto secret = read_env_trimmed({"ALIBABA_CLOUD_ACCESS_KEY_SECRET", "ALICLOUD_ACCESS_KEY_SECRET"})) {
            const std::string region = read_env_trimmed({"ALIBABA_CLOUD_REGION_ID", "ALICLOUD_REGION_ID"}).value_or("cn-hangzhou");
            push_import_candidate(out, seen, "alibaba", read_env_trimmed({"OVT_ALIBABA_PROFILE"}).value_or("alibaba-env"),
                                  compact({{"access_key_id", *id}, {"access_key_secret", *secret}, {"region_id", region}}),
                                  region, "env:ALIBABA_CLOUD_*", "cloud_profile");
        }
    // Tencent
    if (auto id = read_env_trimmed({"TENCENTCLOUD_SECRET_ID", "TENCENT_SECRET_ID"}))
        if (auto key = read_env_trimmed({"TENCENTCLOUD_SECRET_KEY", "TENCENT_SECRET_KEY"})) {
            const std::string region = read_env_trimmed({"TENCENTCLOUD_REGION"}).value_or("ap-guangzhou");
            push_import_candidate(out, seen, "tencent", read_env_trimmed({"OVT_TENCENT_PROFILE"}).value_or("tencent-env"),
                                  compact({{"region", region}, {"secret_id", *id}, {"secret_key", *key}}), region,
                                  "env:TENCENTCLOUD_*", "cloud_profile");
        }
    // Huawei
    if (auto ak = read_env_trimmed({"HUAWEICLOUD_ACCESS_KEY", "HWCLOUD_ACCESS_KEY"}))
        if (auto sk = read_env_trimmed({"HUAWEICLOUD_SECRET_KEY", "HWCLOUD_SECRET_KEY"})) {
            const std::string region = read_env_trimmed({"HUAWEICLOUD_REGION", "HWCLOUD_REGION"}).value_or("cn-north-4");
            // A missing project id is stored as an empty string rather than left out.
            const std::string project = read_env_trimmed({"HUAWEICLOUD_PROJECT_ID", "HWCLOUD_PROJECT_ID"}).value_or("");
            push_import_candidate(out, seen, "huawei", read_env_trimmed({"OVT_HUAWEI_PROFILE"}).value_or("huawei-env"),
                                  compact({{"access_key", *ak}, {"project_id", project}, {"region", region}, {"secret_key", *sk}}),
                                  region, "env:HUAWEICLOUD_*", "cloud_profile");
        }
    // DigitalOcean
    if (auto token = read_env_trimmed({"DIGITALOCEAN_TOKEN"}))
        push_import_candidate(out, seen, "digitalocean", read_env_trimmed({"OVT_DIGITALOCEAN_PROFILE"}).value_or("do-env"),
                              *token, std::nullopt, "env:DIGITALOCEAN_TOKEN", "cloud_profile");
    // Cloudflare
    if (auto token = read_env_trimmed({"CLOUDFLARE_API_TOKEN"}))
        if (auto account = read_env_trimmed({"CLOUDFLARE_ACCOUNT_ID"}))
            push_import_candidate(out, seen, "cloudflare",
                                  read_env_trimmed({"OVT_CLOUDFLARE_PROFILE"}).value_or("cloudflare-env"),
                                  compact({{"account_id", *account}, {"token", *token}}), std::nullopt,
                                  "env:CLOUDFLARE_*", "cloud_profile");
    // The list is in push order: AWS profiles, AWS variables, Azure, Google, then the remaining
    // providers; DigitalOcean credentials are the raw token, not JSON.
    return out;
}

namespace {

// The full candidates last shown masked, by id.
struct ShownCandidates {
    // Guards by_id, which discovery and both resolve functions share.
    std::mutex mutex;
    // std::less<> allows lookups by string_view. Nothing in this file removes entries, so
    // candidates from earlier listings stay matchable until replaced under the same id.
    std::map<std::string, CloudImportCandidate, std::less<>> by_id;
};

ShownCandidates& shown_candidates() {
    // Function-local static, created on first use; the language runs its initialization once even
    // when first calls race.
    static ShownCandidates shown;
    return shown;
}

// A non-object document, including a failed parse, or a missing or non-string member gives
// nullopt.
std::optional<std::string> string_member(const nlohmann::json& doc, const char* name) {
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find(name);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::vector<CloudImportCandidate> discover_import_candidates_masked() {
    // Discovery runs before the lock is taken, so file and environment reads do not hold it.
    std::vector<CloudImportCandidate> found = discover_importable_cloud_accounts();
    std::vector<CloudImportCandidate> masked;
    masked.reserve(found.size());
    auto& shown = shown_candidates();
    std::lock_guard lock(shown.mutex);
    for (auto& candidate : found) {
        // The masked copy must be made before the candidate is moved into the table; an id seen
        // before has its full candidate replaced.
        masked.push_back(masked_import_candidate(candidate));
        shown.by_id.insert_or_assign(candidate.id, std::move(candidate));
    }
    return masked;
}

std::string resolve_imported_credentials(std::string_view provider, std::string_view sent) {
    // Provider is trimmed and ASCII lower-cased to match the stored form.
    const std::string wanted = text::ascii_lower(text::trim(provider));
    auto& shown = shown_candidates();
    std::lock_guard lock(shown.mutex);
    for (const auto& [id, candidate] : shown.by_id) {
        if (candidate.provider != wanted) continue;
        // A match means the sent text equals the masked form of a stored candidate of that
        // provider. The first match in id order returns its full credentials, while any other
        // text, such as edited credentials, comes back unchanged.
        if (mask_credentials_text(candidate.credentials) == sent) return candidate.credentials;
    }
    return std::string(sent);
}

std::string resolve_imported_aws_secret(std::string_view key, std::string_view secret) {
    auto& shown = shown_candidates();
    std::lock_guard lock(shown.mutex);
    for (const auto& [id, candidate] : shown.by_id) {
        if (candidate.provider != "aws") continue;
        // Each AWS candidate's JSON is parsed again; sso candidates have no key or secret member
        // and so never match.
        auto doc = nlohmann::json::parse(candidate.credentials, nullptr, false);
        const auto full_key = string_member(doc, "key");
        const auto full_secret = string_member(doc, "secret");
        // The key must equal the sent key exactly, and the sent secret must equal the masked form
        // of the stored one; without a match the sent secret is returned as is.
        if (full_key && full_secret && *full_key == key && mask_secret_value(*full_secret) == secret)
            return *full_secret;
    }
    return std::string(secret);
}

}  // namespace ovt
