#include "store/secrets.hpp"

#include "platform/secret_box.hpp"
#include "store/sql.hpp"

namespace ovt::db::secrets {

std::string seal(std::string_view plain) {
    auto sealed = platform::SecretBox::global().seal(plain);
    if (!sealed) throw sql::Failure(sealed.error());
    return std::move(*sealed);
}

std::string open(std::string_view stored) {
    auto plain = platform::SecretBox::global().open(stored);
    if (!plain) throw sql::Failure(plain.error());
    return std::move(*plain);
}

std::optional<std::string> seal_opt(const std::optional<std::string>& plain) {
    if (!plain) return std::nullopt;
    return seal(std::string_view(*plain));
}

std::optional<std::string> open_opt(const std::optional<std::string>& stored) {
    if (!stored) return std::nullopt;
    return open(std::string_view(*stored));
}

bool is_secret_setting(std::string_view key) {
    return key == "api_access_token" || key == "api_webhooks_json" || key == "proxy_url" || key == "slack_webhook";
}

}  // namespace ovt::db::secrets
