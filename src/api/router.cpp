/*
 * Dispatches local API requests through a tree of path segments. `add` builds one node per literal
 * segment, plus at most one named parameter child per level. `Impl::match` walks a split request
 * path depth-first, trying the literal child before the parameter child and backing out of
 * branches that do not end at a registered pattern. `handle` answers every OPTIONS preflight
 * itself and sends other requests through `enforce_api_access`, which calls back into
 * `Impl::route`; both kinds of answer get the cross-origin headers. `route` decodes the path
 * parameters, runs the handler in a fresh `RouteContext` and turns exceptions into 500, and
 * `answers_briefly` reuses the same lookup to read a route's cost.
 */
#include "api/router.hpp"

#include <charconv>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

#include "api/guard.hpp"
#include "util/text.hpp"

namespace ovt::api {

// The return after the switch is reached only for a value outside the four named enumerators, and
// it answers "GET".
std::string_view method_name(Method method) {
    switch (method) {
        case Method::Get: return "GET";
        case Method::Post: return "POST";
        case Method::Patch: return "PATCH";
        case Method::Delete: return "DELETE";
    }
    return "GET";
}

namespace {

// HEAD maps to Get, so a HEAD request runs the GET handler of its path. Any other name, such as
// PUT, yields nullopt, so `find` leaves the endpoint unset and `route` answers 405 for a path that
// exists.
std::optional<Method> method_from(std::string_view name) {
    if (name == "GET" || name == "HEAD") return Method::Get;
    if (name == "POST") return Method::Post;
    if (name == "PATCH") return Method::Patch;
    if (name == "DELETE") return Method::Delete;
    return std::nullopt;
}



// Every '/' splits, and empty segments are kept: "/v1/scans/" gives {"v1","scans",""} and "/"
// gives {""}. A path without a leading '/' gives no segments; `add` rejects it, and `match` then
// stops at the root, which never holds a pattern, so the request gets 404.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> segments;
    if (path.empty() || path.front() != '/') return segments;
    path.remove_prefix(1);
    for (;;) {
        const auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

// Sent with each preflight answer and each guarded answer, because the cross-origin headers are
// chosen from these request headers.
const char* kVary = "origin, access-control-request-method, access-control-request-headers";

}  // namespace

RouteContext::RouteContext(LocalApiState state, const ApiRequest& request,
                           std::vector<std::pair<std::string, std::string>> params)
    : state_(std::move(state)), request_(request), params_(std::move(params)) {}

// This is a linear search over the parameters `match` bound, at most one per path level. An
// unknown name becomes a 400 answer naming the parameter, not an exception.
std::expected<std::string, ApiResponse> RouteContext::path_param(std::string_view name) const {
    for (const auto& [key, value] : params_)
        if (key == name) return value;
    return std::unexpected(plain_text_response(400, fmt::format("Invalid URL: no parameter `{}` in the path", name)));
}

std::expected<std::int64_t, ApiResponse> RouteContext::path_param_i64(std::string_view name) const {
    auto text = path_param(name);
    if (!text) return std::unexpected(std::move(text.error()));
    std::string_view digits = *text;
    // `from_chars` does not take a leading '+', so one is removed first. Without the later "+-"
    // check, "+-5" would then read as -5.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // An empty value, trailing text ("12a") or an out-of-range value ("99999999999999999999") is
    // refused with 400. For example, "+42" reads as 42 and "-7" as -7.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || text->starts_with("+-"))
        return std::unexpected(plain_text_response(
            400, fmt::format("Invalid URL: cannot read `{}` as a signed 64-bit integer for `{}`", *text, name)));
    return value;
}

const BodyBytes& RouteContext::body() {
    // The body is read at most once per context and only when first asked for, capped at
    // `kApiBodyLimit`; with no reader it is an empty `BodyBytes`. Later calls, including those
    // from the JSON readers, see the same cached bytes.
    if (!body_) body_ = request_.read_body ? request_.read_body(kApiBodyLimit) : BodyBytes{};
    return *body_;
}

wire::RequestBody RouteContext::body_view() {
    const BodyBytes& b = body();
    return wire::RequestBody{b.bytes, b.too_long, b.transport_error};
}

struct Router::Impl {
    // A node has literal children keyed by exact segment text and at most one parameter child,
    // whose name is stored on this parent node. The transparent comparator lets `find` take a
    // `string_view` segment directly.
    struct Node {
        std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
        std::unique_ptr<Node> param;
        std::string param_name;
        std::string pattern;  // set on a node that ends a registered pattern
        struct Endpoint {
            Method method;
            RouteHandler handler;
            RouteCost cost;
        };
        std::vector<Endpoint> methods;
    };

    LocalApiState state;
    LocalApiState guard_state;
    Node root;
    std::vector<Registration> registrations;

    // Depth-first: at each level the literal child is tried before the parameter child. A
    // parameter pushed for a failed branch is popped again, so `params` ends up holding only the
    // values of the pattern that matched. An empty segment never binds a parameter, so
    // "/v1/cloud-accounts/" does not reach ":account_id".
    const Node* match(const Node& node, const std::vector<std::string_view>& segments, std::size_t i,
                      std::vector<std::pair<std::string, std::string>>& params) const {
        // Reaching the last segment counts only where a pattern ends; a node that is only a prefix
        // of longer patterns lets the search go on.
        if (i == segments.size()) return node.pattern.empty() ? nullptr : &node;
        if (auto it = node.literals.find(segments[i]); it != node.literals.end())
            if (const Node* found = match(*it->second, segments, i + 1, params)) return found;
        if (node.param && !segments[i].empty()) {
            params.emplace_back(node.param_name, std::string(segments[i]));
            if (const Node* found = match(*node.param, segments, i + 1, params)) return found;
            params.pop_back();
        }
        return nullptr;
    }

    struct Found {
        const Node* node = nullptr;                // none: no route has the path
        const Node::Endpoint* endpoint = nullptr;  // none: the path has no route for the method
    };
    // The route a request reaches; the path's parameters go to `params`.
    Found find(const ApiRequest& request, std::vector<std::pair<std::string, std::string>>& params) const {
        // The node counts as found even without an endpoint for the method, so `route` can tell
        // 405 apart from 404.
        Found found{match(root, split_path(request.path()), 0, params)};
        if (!found.node) return found;
        if (const auto method = method_from(request.method))
            for (const auto& endpoint : found.node->methods)
                if (endpoint.method == *method) {
                    found.endpoint = &endpoint;
                    break;
                }
        return found;
    }

    ApiResponse route(const ApiRequest& request) const {
        std::vector<std::pair<std::string, std::string>> params;
        const auto [node, endpoint] = find(request, params);
        if (!node) return empty_response(404);
        if (endpoint) {
            for (auto& [name, value] : params) {
                // Decoding happens after matching, so "%2F" inside a value stays within one
                // segment and never changes which route is chosen.
                value = text::percent_decode(value);
                if (!text::is_valid_utf8(value))
                    return plain_text_response(400,
                                               fmt::format("Invalid URL: `{}` is not valid UTF-8 once decoded", name));
            }
            RouteContext ctx(state, request, std::move(params));
            try {
                return endpoint->handler(ctx);
            } catch (const std::exception& e) {
                // Any `std::exception` escaping a handler becomes a 500 carrying its message.
                return api_error(500, e.what()).to_response();
            }
        }
        // Methods are listed in registration order, with HEAD added after GET because
        // `method_from` serves HEAD through GET. For example, GET and DELETE on a node give
        // "GET,HEAD,DELETE".
        std::string allow;
        for (const auto& other : node->methods) {
            if (!allow.empty()) allow += ',';
            allow += method_name(other.method);
            if (other.method == Method::Get) allow += ",HEAD";
        }
        ApiResponse r = empty_response(405);
        r.set_header("Allow", std::move(allow));
        return r;
    }
};

Router::Router(LocalApiState state) : impl_(std::make_unique<Impl>()) {
    // The access guard gets its own copy of the state; `state` is what each `RouteContext` copies.
    impl_->guard_state = state;
    impl_->state = std::move(state);
}

Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

// Walks or creates one node per segment. A ":name" segment must repeat any name already used at
// that level, so "/a/:id" followed by "/a/:key/b" throws. A method registered twice on the same
// node also throws. Nodes created before a throw stay in the tree, but with no pattern they match
// nothing.
Router& Router::add(Method method, std::string_view pattern, RouteHandler handler, RouteCost cost) {
    const auto segments = split_path(pattern);
    if (segments.empty()) throw std::logic_error(fmt::format("route pattern must start with '/': {}", pattern));
    Impl::Node* node = &impl_->root;
    for (const std::string_view segment : segments) {
        if (segment.starts_with(':')) {
            const std::string_view name = segment.substr(1);
            if (!node->param) {
                node->param = std::make_unique<Impl::Node>();
                node->param_name = std::string(name);
            } else if (node->param_name != name) {
                throw std::logic_error(fmt::format("conflicting parameter names in {}", pattern));
            }
            node = node->param.get();
        } else {
            auto& child = node->literals[std::string(segment)];
            if (!child) child = std::make_unique<Impl::Node>();
            node = child.get();
        }
    }
    for (const auto& endpoint : node->methods)
        if (endpoint.method == method)
            throw std::logic_error(fmt::format("route registered twice: {} {}", method_name(method), pattern));
    node->pattern = std::string(pattern);
    node->methods.push_back({method, std::move(handler), cost});
    impl_->registrations.push_back({method, std::string(pattern)});
    return *this;
}

ApiResponse Router::handle(const ApiRequest& request) const {
    // Cross-origin layer: it answers every preflight itself.
    if (request.method == "OPTIONS") {
        // The preflight is answered before the access guard runs, with wildcard origin, methods
        // and headers.
        ApiResponse r = empty_response(200);
        r.set_header("access-control-allow-origin", "*");
        r.set_header("access-control-allow-methods", "*");
        r.set_header("access-control-allow-headers", "*");
        r.set_header("vary", kVary);
        return r;
    }
    // The guard decides whether `route` runs at all; its answer, whether a refusal or a routed
    // answer, still gets the cross-origin headers below.
    ApiResponse r = enforce_api_access(impl_->guard_state, request.peer_ip, request,
                                       [this](const ApiRequest& req) { return impl_->route(req); });
    r.set_header("access-control-allow-origin", "*");
    r.set_header("access-control-expose-headers", "*");
    r.set_header("vary", kVary);
    return r;
}

bool Router::answers_briefly(const ApiRequest& request) const {
    if (request.method == "OPTIONS") return true;
    std::vector<std::pair<std::string, std::string>> params;
    const auto found = impl_->find(request, params);
    // No endpoint means the router answers 404 or 405 itself without running a handler, so the
    // request counts as brief.
    return !found.endpoint || found.endpoint->cost == RouteCost::Brief;
}

const std::vector<Router::Registration>& Router::registrations() const { return impl_->registrations; }

const LocalApiState& Router::state() const { return impl_->state; }

}  // namespace ovt::api
