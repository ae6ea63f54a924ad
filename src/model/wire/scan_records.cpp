/*
 * Strips webhook secrets from configs before the API answers with them, and defines the reads for
 * the six records in scan_records.hpp.
 */
#include "model/wire/scan_records.hpp"

#include "util/text.hpp"

namespace ovt {

ApiWebhookConfig public_webhook(ApiWebhookConfig webhook) {
    // has_secret must be set before the reset, or it would always come out false. A missing secret
    // gives false, and so does one that trims to empty.
    webhook.has_secret = webhook.secret && !text::trim_view(*webhook.secret).empty();
    webhook.secret.reset();
    return webhook;
}

}  // namespace ovt

namespace ovt {

OVT_JSON_DEFINE_READ(ApiScanJob)
OVT_JSON_DEFINE_READ(ApiScanAccepted)
OVT_JSON_DEFINE_READ(ApiScanProgressSnapshot)
OVT_JSON_DEFINE_READ(ScanProgress)
OVT_JSON_DEFINE_READ(ApiSchedule)
OVT_JSON_DEFINE_READ(ApiWebhookConfig)

}  // namespace ovt
