#include "model/wire/scan_records.hpp"

#include "util/text.hpp"

namespace ovt {

ApiWebhookConfig public_webhook(ApiWebhookConfig webhook) {
    webhook.has_secret = webhook.secret && !text::trim_view(*webhook.secret).empty();
    webhook.secret.reset();
    return webhook;
}

}  // namespace ovt
