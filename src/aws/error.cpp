/*
 * Turns AWS error replies into Error values and renders them as text. parse_error_reply first
 * reads the body as XML and finds the Error element at the root, under the root, or under Errors.
 * It falls back to the JSON reader only when the body is empty or is not XML. Either way, a reply
 * that yields neither a code nor a message gets the HTTP status as its message.
 */
#include "aws/error.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "aws/xml.hpp"

namespace ovt::aws {

std::string_view Error::display() const {
    switch (kind) {
        case ErrorKind::Construction: return "failed to construct request";
        case ErrorKind::Timeout: return "request has timed out";
        case ErrorKind::Dispatch: return "dispatch failure";
        case ErrorKind::Response: return "response error";
        case ErrorKind::Service: return "service error";
    }
    // Reached only for a kind value outside the enumerators, such as one cast from an integer.
    return "service error";
}

std::string Error::detail() const {
    std::string out(display());
    if (!code.empty()) out += ": " + code;
    if (!message.empty()) out += ": " + message;
    return out;
}

namespace {

bool from_json(std::string_view body, Error& e) {
    const auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return false;
    // Keys are tried in this order and the first one holding a string wins; a non-string value,
    // such as an object under "error", is skipped.
    for (const char* key : {"__type", "code", "Code", "error"}) {
        if (auto it = doc.find(key); it != doc.end() && it->is_string()) {
            e.code = it->get<std::string>();
            // "com.amazon.coral.service#UnauthorizedException" -> "UnauthorizedException"
            if (const auto hash = e.code.rfind('#'); hash != std::string::npos) e.code.erase(0, hash + 1);
            break;
        }
    }
    for (const char* key : {"message", "Message", "error_description"}) {
        if (auto it = doc.find(key); it != doc.end() && it->is_string()) {
            e.message = it->get<std::string>();
            break;
        }
    }
    // False when nothing usable was found; parse_error_reply does not look at the result and
    // applies its own HTTP-status fallback instead.
    return !e.code.empty() || !e.message.empty();
}

}  // namespace

Error parse_error_reply(int http_status, std::string_view body, std::string_view request_id_header) {
    Error e;
    e.kind = ErrorKind::Service;
    e.http_status = http_status;
    e.request_id = std::string(request_id_header);

    pugi::xml_document doc;
    if (!body.empty() && doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata_single)) {
        const pugi::xml_node root = doc.document_element();
        pugi::xml_node error;
        if (xml::local_name(root) == "Error") {
            error = root;
        } else {
            error = xml::child(root, "Error");
            if (!error) error = xml::child(xml::child(root, "Errors"), "Error");
        }
        if (error) {
            e.code = xml::text(error, "Code");
            e.message = xml::text(error, "Message");
        }
        // Four lookups run in order: root RequestId, Error RequestId, root RequestID, Error
        // RequestID. Each non-empty hit overwrites the one before, so the last one found beats the
        // earlier ones and the header value.
        for (const char* id : {"RequestId", "RequestID"}) {
            if (auto v = xml::text(root, id); !v.empty()) e.request_id = v;
            if (auto v = xml::text(error, id); !v.empty()) e.request_id = v;
        }
    } else {
        from_json(body, e);
    }
    if (e.code.empty() && e.message.empty()) e.message = fmt::format("HTTP status {}", http_status);
    return e;
}

}  // namespace ovt::aws
