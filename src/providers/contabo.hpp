#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "providers/candidate_scanner.hpp"

// Contabo: the candidate-path frame with a bearer token that the account
// gives, or that a password grant at the provider's identity service yields
// before each request.
namespace ovt::contabo {

class ContaboScanner : public providers::CandidateScanner {
public:
    // All five texts trimmed; the endpoint completed ("/v1" unless a version is named).
    ContaboScanner(std::string_view token, std::string_view client_id, std::string_view client_secret,
                   std::string_view username, std::string_view password, std::string_view endpoint,
                   const std::atomic<bool>* cancel = nullptr);
    // Requests reach back to this scanner for their token.
    ContaboScanner(const ContaboScanner&) = delete;
    ContaboScanner& operator=(const ContaboScanner&) = delete;

    // The token of a login reply: "access_token" or "token", of the reply or of its "data".
    static std::optional<std::string> extract_token(const providers::Json& reply);
    // The account's token, else one granted for its user name and password.
    Result<std::string> authenticate() const;

private:
    struct Secrets {
        std::string token, client_id, client_secret, username, password;
    };
    static Result<std::string> grant(const Secrets& secrets, const net::HttpClient& client,
                                     const std::atomic<bool>* cancel);

    Secrets secrets_;
    net::HttpClient client_;
    const std::atomic<bool>* cancel_;
};

// The scan entry and the connection check of "contabo".
void register_contabo();

}  // namespace ovt::contabo
