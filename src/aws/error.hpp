#pragma once

#include <expected>
#include <string>
#include <string_view>

// The error of one AWS call. Its display form is the short text of its kind
// ("service error"); the code and message AWS sent are kept beside it.
namespace ovt::aws {

enum class ErrorKind {
    Construction,  // the request could not be built (no credentials, bad region, bad endpoint)
    Timeout,       // the call ran out of time
    Dispatch,      // the request could not be sent or no reply came
    Response,      // a reply came that cannot be read
    Service,       // AWS answered with an error
};

struct Error {
    ErrorKind kind = ErrorKind::Service;
    std::string code;     // AWS error code ("AccessDenied", "NoSuchLifecycleConfiguration"); empty when none
    std::string message;  // AWS message, or the cause of a local failure
    int http_status = 0;  // 0 when no reply came
    std::string request_id;

    // "failed to construct request", "request has timed out", "dispatch failure",
    // "response error" or "service error".
    std::string_view display() const;
    // The display text with the code and message: "service error: AccessDenied: User is not authorized".
    std::string detail() const;
    bool is_code(std::string_view c) const { return kind == ErrorKind::Service && code == c; }
};

template <class T>
using AwsResult = std::expected<T, Error>;
using AwsStatus = AwsResult<void>;

inline std::unexpected<Error> aws_fail(ErrorKind kind, std::string message) {
    Error e;
    e.kind = kind;
    e.message = std::move(message);
    return std::unexpected<Error>(std::move(e));
}

// Reads an AWS error reply: the EC2 shape (<Response><Errors><Error>), the query
// shape (<ErrorResponse><Error>), the S3 shape (<Error>) and the JSON shapes of
// the SSO services ({"__type"/"code"/"error", "message"}). A body that fits none
// still gives a service error, with the HTTP status as its message.
Error parse_error_reply(int http_status, std::string_view body, std::string_view request_id_header = {});

}  // namespace ovt::aws
