/*
 * Masks the secrets in stored credentials, channel configs and passwords for display, and undoes
 * that masking when the UI sends masked values back. Stored texts are parsed through parse_json.
 * mask_credentials_value and mask_secret_value define the masked forms, and restore_value
 * recomputes those forms over the stored tree so that an untouched sent value can be recognized.
 * JSON columns are also parsed here for the history and handoff builders, and the answer records'
 * JSON readers are defined.
 */
#include "model/wire/answers.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "model/masking.hpp"
#include "util/text.hpp"

namespace ovt {

namespace {

// Turns json::parse_strict's result into an optional and drops the failure detail.
std::optional<nlohmann::json> parse_json(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// How a value under `key` comes out of mask_credentials_value.
nlohmann::json masked_at(const std::optional<std::string>& key, const nlohmann::json& value) {
    if (key && is_sensitive_credential_key(*key) && !value.is_string()) return "***";
    if (key) return mask_credentials_value(std::string_view(*key), value);
    return mask_credentials_value(std::nullopt, value);
}

nlohmann::json restore_value(const std::optional<std::string>& key, const nlohmann::json& sent,
                             const nlohmann::json& stored) {
    const nlohmann::json masked = masked_at(key, stored);
    // A value is restored only when masking changed the stored value and the UI sent back exactly
    // that masked form. If stored S masks to M and M is sent, S is returned.
    if (masked != stored && sent == masked) return stored;
    if (sent.is_object() && stored.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        // Members come from the sent object: one removed in the UI stays removed, a new one is
        // kept as sent, and each shared member recurses with its own name as the key.
        for (const auto& [member, value] : sent.items()) {
            const auto it = stored.find(member);
            out[member] = it == stored.end() ? value : restore_value(member, value, *it);
        }
        return out;
    }
    if (sent.is_array() && stored.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        // Arrays pair up by index under the parent key. Sent elements past the stored length are
        // kept as sent; stored elements past the sent length are dropped.
        for (std::size_t i = 0; i < sent.size(); ++i)
            out.push_back(i < stored.size() ? restore_value(key, sent[i], stored[i]) : sent[i]);
        return out;
    }
    return sent;
}

}  // namespace

nlohmann::json parse_json_or_null(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    // A text holding the literal null also yields null, so the two cases look the same.
    return parse_json(*text).value_or(nullptr);
}

std::uint64_t json_array_length(std::string_view text) {
    auto parsed = parse_json(text);
    // Only top-level elements count: "[1,[2,3]]" gives 2.
    return parsed && parsed->is_array() ? parsed->size() : 0;
}

nlohmann::json parse_manifest_or_empty(std::string_view manifest_json) {
    return parse_json(manifest_json).value_or(nlohmann::json::object());
}

nlohmann::json masked_credentials_value(std::string_view credentials) {
    if (auto parsed = parse_json(credentials)) return mask_account_credentials_value(*parsed);
    return nlohmann::json{{"raw", mask_secret_value(credentials)}};
}

std::string mask_credentials_text(std::string_view credentials) {
    // Documents are masked member by member; any other text (a bare token, or a
    // JSON string or number that is the secret itself) is masked whole.
    if (auto parsed = parse_json(credentials); parsed && parsed->is_structured())
        return json::dump_compact(mask_credentials_value(std::nullopt, *parsed));
    return mask_secret_value(credentials);
}

namespace {

nlohmann::json mask_channel_value(const std::optional<std::string>& key, const nlohmann::json& value) {
    // Under "url" a text is masked, but a non-text is not starred; it is walked like any other
    // value. Under a credential key a non-text becomes "***".
    if (key && (*key == "url" || is_sensitive_credential_key(*key))) {
        if (value.is_string()) return mask_secret_value(value.get_ref<const std::string&>());
        if (*key != "url") return "***";
    }
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [member, member_value] : value.items()) out[member] = mask_channel_value(member, member_value);
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        // Array elements inherit the parent key, so each text in a list under "url" is masked.
        for (const auto& element : value) out.push_back(mask_channel_value(key, element));
        return out;
    }
    return value;
}

}  // namespace

std::string mask_channel_config_text(std::string_view config) {
    auto parsed = parse_json(config);
    if (!parsed) return "***";
    return json::dump_compact(mask_channel_value(std::nullopt, *parsed));
}

bool has_secret_text(const std::optional<std::string>& secret) {
    // White space alone counts as no secret.
    return secret && !text::trim_view(*secret).empty();
}

std::optional<std::string> mask_stored_password(const std::optional<std::string>& password) {
    if (!has_secret_text(password)) return std::nullopt;
    return mask_secret_value(*password);
}

std::optional<std::string> restore_masked_secret(std::optional<std::string> sent,
                                                 const std::optional<std::string>& stored) {
    // An absent sent value stays absent, and a blank stored secret is never restored.
    if (sent && has_secret_text(stored) && *sent == mask_secret_value(*stored)) return stored;
    return sent;
}

std::string restore_masked_credentials(std::string_view sent, std::string_view stored) {
    auto stored_json = parse_json(stored);
    if (!stored_json) {
        const std::string masked = mask_secret_value(stored);
        // When the stored text is not JSON, the whole sent text must equal its masked form; an
        // empty masked form never matches.
        return !masked.empty() && sent == masked ? std::string(stored) : std::string(sent);
    }
    // Sending back the exact compact masked document returns the stored text byte for byte,
    // keeping its original layout.
    if (sent == json::dump_compact(mask_credentials_value(std::nullopt, *stored_json))) return std::string(stored);
    auto sent_json = parse_json(sent);
    // Sent text that is not JSON is saved as sent.
    if (!sent_json) return std::string(sent);
    return json::dump_compact(restore_value(std::nullopt, *sent_json, *stored_json));
}

CloudImportCandidate masked_import_candidate(CloudImportCandidate candidate) {
    candidate.credentials = mask_credentials_text(candidate.credentials);
    return candidate;
}

}  // namespace ovt

namespace ovt {

OVT_JSON_DEFINE_READ(ApiCloudAccountRecord)
OVT_JSON_DEFINE_READ(ApiProxyRecord)
OVT_JSON_DEFINE_READ(ApiAccountSummary)
OVT_JSON_DEFINE_READ(ApiScanHistorySummary)
OVT_JSON_DEFINE_READ(ApiScanHistoryDetail)
OVT_JSON_DEFINE_READ(ApiHandoffPackageArtifactPointers)
OVT_JSON_DEFINE_READ(ApiHandoffPackageSummary)
OVT_JSON_DEFINE_READ(ApiHandoffPackageDetail)
OVT_JSON_DEFINE_READ(ApiFindingLifecycleSummary)
OVT_JSON_DEFINE_READ(ApiOrgUnitLifecycleRow)
OVT_JSON_DEFINE_READ(EnrichedScanResult)
OVT_JSON_DEFINE_READ(ScanFindingAttribution)
OVT_JSON_DEFINE_READ(NotificationTestDiagnostics)
OVT_JSON_DEFINE_READ(ScanReportEmailPayload)
OVT_JSON_DEFINE_READ(SystemLogRecord)
OVT_JSON_DEFINE_READ(SystemLogOverview)
OVT_JSON_DEFINE_READ(CloudImportCandidate)
OVT_JSON_DEFINE_READ(ApiCapabilityGroup)

}  // namespace ovt
