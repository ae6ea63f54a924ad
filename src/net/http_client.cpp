/*
 * Sends HTTP requests through the runtime-loaded libcurl, one transfer per hop, and follows
 * redirects itself. HttpClient builds an immutable ClientState (options, proxy route, extra CA
 * paths and any configuration error) that is shared by its copies and by each Request it makes. A
 * Request gathers method, URL, headers, body and per-call limits, and send hands it back to the
 * client. send validates headers and sets one deadline for the whole call, then loops: parse the
 * URL, run perform on a fresh Hop, turn libcurl failures into worded errors, and on a followed
 * redirect rewrite method, body and headers before the next hop. Every error text is scrubbed of
 * the call's secrets and logged before it is returned.
 */
#include "net/http_client.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "net/curl_lib.hpp"
#include "platform/env.hpp"
#include "util/text.hpp"

namespace ovt::net {

namespace detail {

// Built once per HttpClient and then only read. Client copies and the Requests they create share
// it through a shared_ptr to const, and add_extra_trust reads it from inside a transfer.
struct ClientState {
    ClientOptions options;
    ProxyRoute route;
    std::string config_error;  // not empty: every call fails with it
    // SSL_CERT_FILE and SSL_CERT_DIR of the environment copy when the client
    // was built: trusted in addition to the system store.
    std::string extra_ca_file;
    std::string extra_ca_dirs;  // ":"-separated, as OpenSSL reads it
};

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The loaded library; only reached once `send` has checked that it loaded.
const curl_lib::Api& curl() { return *curl_lib::api(); }

// URL as it may appear in texts: redacted, control bytes escaped.
std::string display_url(std::string_view raw) {
    // Works on the already redacted URL. Bytes below 0x20 and 0x7F become %XX, so "a\nb" shows as
    // "a%0Ab" and cannot split a log line.
    std::string out;
    for (unsigned char c : url::redact(raw)) {
        if (c < 0x20 || c == 0x7F)
            out += fmt::format("%{:02X}", c);
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

// Letters, digits and the listed punctuation only; a space, ':' or any byte above 0x7E makes a
// header name invalid.
bool is_token_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

// Visible characters, blanks and tabs only: no line break or other control.
bool valid_header_value(std::string_view value) {
    // A tab or any byte from 0x20 up except 0x7F passes, bytes 0x80 and above included. CR or LF
    // would end the header line early and are rejected.
    return std::all_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
}

// Compared case-insensitively. Headers with these names are treated as secret by scrub and are
// dropped on a cross-origin redirect, even when added with header() rather than
// sensitive_header().
bool always_sensitive(std::string_view name) {
    return text::iequals_ascii(name, "authorization") || text::iequals_ascii(name, "proxy-authorization") ||
           text::iequals_ascii(name, "cookie");
}

// Standard alphabet with '=' padding. Full 3-byte groups go through the loop, and one or two
// leftover bytes are padded: "ab" packs to 0x616200 and gives "YWI=", while the 7-byte "user:pw"
// gives 12 characters ending in "==". The reserve is exact: (7 + 2) / 3 * 4 = 12.
std::string base64(std::string_view in) {
    static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += {table[(v >> 18) & 63], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
    }
    if (i + 1 == in.size()) {
        const unsigned v = static_cast<unsigned char>(in[i]) << 16;
        out += {table[(v >> 18) & 63], table[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
        out += {table[(v >> 18) & 63], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
    }
    return out;
}

struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
};

// Uses libcurl's own URL parser, so the same rules apply here as in the transfer. On failure *why,
// which must not be null, gets a lower-case reason and nullopt is returned. CURLU_DEFAULT_PORT
// fills in 80 or 443 when the URL names no port, and scheme and host are lower-cased, so origin()
// compares like with like. Once the handle is created it is released on every path.
std::optional<UrlParts> parse_url(const std::string& raw, std::string* why) {
    CURLU* h = curl().url();
    if (!h) {
        *why = "out of memory";
        return std::nullopt;
    }
    std::optional<UrlParts> parts;
    const CURLUcode rc = curl().url_set(h, CURLUPART_URL, raw.c_str(), 0);
    if (rc != CURLUE_OK) {
        *why = text::ascii_lower(curl().url_strerror(rc));
    } else {
        UrlParts p;
        auto get = [&](CURLUPart part, std::string& out, unsigned flags) {
            char* v = nullptr;
            if (curl().url_get(h, part, &v, flags) == CURLUE_OK && v) out = v;
            curl().free(v);
        };
        get(CURLUPART_SCHEME, p.scheme, 0);
        get(CURLUPART_HOST, p.host, 0);
        get(CURLUPART_PORT, p.port, CURLU_DEFAULT_PORT);
        p.scheme = text::ascii_lower(p.scheme);
        p.host = text::ascii_lower(p.host);
        if (p.scheme != "http" && p.scheme != "https")
            *why = "unsupported URL scheme";
        else if (p.host.empty())
            *why = "the URL has no host";
        else
            parts = std::move(p);
    }
    curl().url_cleanup(h);
    return parts;
}

// What one handle did.
struct Hop {
    // The fields down to content_type are this hop's request, copied in by send; the rest are
    // filled by perform and the callbacks during and after the transfer.
    std::string url;
    Method method = Method::Get;
    std::vector<Header> headers;
    std::optional<std::string> body;
    std::string content_type;

    CURLcode code = CURLE_OK;
    long status = 0;
    std::string redirect_url;
    std::vector<std::pair<std::string, std::string>> reply_headers;
    std::string reply_body;
    // Largest body kept in reply_body; 0 means no limit, as on_body checks.
    std::size_t cap = 0;
    bool too_large = false;
    bool canceled = false;
    long os_errno = 0;
    bool connected = false;
    std::string proxy;  // the proxy used, empty when direct
    // libcurl writes its own error sentence here, so the buffer must live as long as the transfer,
    // which the Hop does.
    char errbuf[CURL_ERROR_SIZE] = {};
    // Read by on_progress and by perform's loop; the flag belongs to the caller and may be null.
    const std::atomic<bool>* cancel = nullptr;

    // Streaming calls only.
    const BodyStream* stream = nullptr;
    // Lets on_header tell a 3xx reply that send will follow from the final one.
    bool follow_redirects = true;
    long line_status = 0;       // of the reply whose headers are arriving
    bool has_location = false;  // that reply names a redirect target
    // Set once the final reply's head has gone to the stream; body bytes before that are dropped.
    bool head_delivered = false;
    // A stream callback asked to end the transfer; send then returns a partial response rather
    // than an error.
    bool stopped = false;
};

// 300, 304 and 305 are not redirects here; send checks the same five codes.
bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "HTTP/1.1 206 Partial Content" -> 206.
long parse_status_line(std::string_view line) {
    // Reads at most three digits after the first space: "HTTP/2 404" gives 404. Any non-digit
    // there, or no space at all, gives 0.
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    long status = 0;
    for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

// Returning anything other than n makes libcurl abort with a write error, which is how a stream
// stop or an oversized body ends the transfer. The cap applies only to buffered calls: with cap
// 1000, 900 bytes held and a 200-byte chunk, 1100 > 1000 sets too_large and none of the chunk is
// kept.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const std::size_t n = size * count;
    if (hop->stream) {
        if (!hop->head_delivered) return n;  // the body of a redirect hop
        if (hop->stream->on_chunk && !hop->stream->on_chunk(std::string_view(data, n))) {
            hop->stopped = true;
            return 0;
        }
        return n;
    }
    if (hop->cap != 0 && hop->reply_body.size() + n > hop->cap) {
        hop->too_large = true;
        return 0;
    }
    hop->reply_body.append(data, n);
    return n;
}

// libcurl calls this once per header line of every reply in the hop, including status lines and
// the blank line that ends each block, with CR LF still attached.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        hop->reply_headers.clear();  // a new reply (after 1xx) starts
        hop->line_status = parse_status_line(line);
        hop->has_location = false;
    } else if (line.empty()) {
        // End of a reply's headers: a streaming call learns of the final one here.
        const bool followed = hop->follow_redirects && is_redirect_status(hop->line_status) && hop->has_location;
        // Only a final reply qualifies. A status of 200 or more rules out 1xx, and a followed
        // redirect is skipped because its body is dropped and the next hop brings the real reply.
        if (hop->stream && !hop->head_delivered && hop->line_status >= 200 && !followed) {
            hop->head_delivered = true;
            if (hop->stream->on_head) {
                Response head;
                head.status = static_cast<int>(hop->line_status);
                head.headers = hop->reply_headers;
                head.url = hop->url;
                if (!hop->stream->on_head(head)) {
                    hop->stopped = true;
                    // Returning 0 from the header callback aborts the transfer.
                    return 0;
                }
            }
        }
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        // A line starting with a blank or tab continues the previous header's value, joined by one
        // space; with no previous header it is dropped.
        if (!hop->reply_headers.empty()) hop->reply_headers.back().second += " " + text::trim(line);
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        // The name is kept as received and the value is trimmed; a line with no colon is ignored.
        hop->reply_headers.emplace_back(std::string(line.substr(0, colon)), text::trim(line.substr(colon + 1)));
        if (text::iequals_ascii(text::trim(line.substr(0, colon)), "location")) hop->has_location = true;
    }
    return n;
}

// libcurl calls this repeatedly during the transfer because perform turns progress reporting on; a
// non-zero return aborts with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* hop = static_cast<Hop*>(user);
    if (hop->cancel && hop->cancel->load(std::memory_order_relaxed)) {
        hop->canceled = true;
        return 1;
    }
    return 0;
}

// These deleters let unique_ptr release libcurl handles through the loaded Api table.
struct EasyDeleter {
    void operator()(CURL* h) const { curl().easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl().multi_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};

// Called by libcurl once its own CA set-up is done, for the server and for an HTTPS proxy.
CURLcode add_extra_trust(CURL*, void* ssl_ctx, void* user) {
    // Certificates are added to the store libcurl has already filled, so the extra file and
    // folders widen the trusted set rather than replacing it.
    const auto* state = static_cast<const detail::ClientState*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (!store) return CURLE_OK;
    // As OpenSSL's own tools do, a file or folder that cannot be read adds nothing and stops nothing.
    if (!state->extra_ca_file.empty()) (void)X509_STORE_load_file(store, state->extra_ca_file.c_str());
    if (!state->extra_ca_dirs.empty()) (void)X509_STORE_load_path(store, state->extra_ca_dirs.c_str());
    // Failed loads leave entries on the thread's OpenSSL error queue; clearing it keeps them out
    // of later TLS error reports.
    ERR_clear_error();
    return CURLE_OK;
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return text::iequals_ascii(h.name, name); });
}

// Runs one transfer on new easy and multi handles, with libcurl's own redirect following off.
// Every outcome is left in hop: code, status, headers, body, redirect target, errno and whether a
// connection was made.
void perform(const detail::ClientState& state, Hop& hop, milliseconds connect_timeout, milliseconds total_timeout,
             const std::string& scheme) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl().easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl().multi_init());
    if (!easy || !multi) {
        hop.code = CURLE_OUT_OF_MEMORY;
        return;
    }
    CURL* h = easy.get();
    curl().easy_setopt(h, CURLOPT_URL, hop.url.c_str());
    // Timeouts then use no signals, which libcurl needs when several threads run transfers.
    curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(h, CURLOPT_ERRORBUFFER, hop.errbuf);
    // send follows redirects itself so it can change the method and drop headers between hops.
    curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Neither the first URL nor any redirect target may use a scheme other than http or https.
    curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    // Receives the time left before the whole call's deadline, not the full timeout.
    curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout.count()));
    curl().easy_setopt(h, CURLOPT_USERAGENT, state.options.user_agent.c_str());

    // Proxies are always set, so libcurl never looks at the real environment.
    hop.proxy = state.route.for_scheme(scheme);
    curl().easy_setopt(h, CURLOPT_PROXY, hop.proxy.c_str());
    curl().easy_setopt(h, CURLOPT_NOPROXY, state.route.no_proxy.c_str());
    // The proxy's own CONNECT reply headers are not passed to on_header, so reply_headers hold
    // only the server's.
    curl().easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // One CA file serves both the server and an HTTPS proxy. libcurl copies string options, so ca
    // may go out of scope right after.
    if (state.options.ca_file) {
        const std::string ca = state.options.ca_file->string();
        curl().easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
        curl().easy_setopt(h, CURLOPT_PROXY_CAINFO, ca.c_str());
    }
    if (!state.extra_ca_file.empty() || !state.extra_ca_dirs.empty()) {
        curl().easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &add_extra_trust);
        // libcurl takes a non-const pointer; add_extra_trust only reads through it.
        curl().easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<detail::ClientState*>(&state));
    }

    switch (hop.method) {
        case Method::Get:
            curl().easy_setopt(h, CURLOPT_HTTPGET, 1L);
            break;
        case Method::Head:
            curl().easy_setopt(h, CURLOPT_NOBODY, 1L);
            break;
        case Method::Post:
            curl().easy_setopt(h, CURLOPT_POST, 1L);
            break;
        default:
            // PUT, PATCH and DELETE go as a custom verb. The view points at a literal, so data()
            // is null-terminated.
            curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_name(hop.method).data());
            break;
    }
    // POST, PUT and PATCH always carry a body (possibly empty, so Content-Length: 0).
    const bool wants_body = hop.method == Method::Post || hop.method == Method::Put || hop.method == Method::Patch;
    static const std::string empty;
    // A static empty string is used because CURLOPT_POSTFIELDS keeps the pointer rather than
    // copying, so the body must outlive the transfer; hop.body does as well.
    const std::string* body = hop.body ? &*hop.body : (wants_body ? &empty : nullptr);
    // A HEAD request sends no body, even if one was set.
    if (body && hop.method != Method::Head) {
        // Setting POSTFIELDS would otherwise switch libcurl to POST; naming the verb keeps a GET
        // with a body a GET.
        if (hop.method == Method::Get) curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
        curl().easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
        curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }

    curl_slist* list = nullptr;
    auto add = [&](const std::string& line) {
        // If an append fails, that header line is dropped and the list built so far is kept.
        if (curl_slist* next = curl().slist_append(list, line.c_str())) list = next;
    };
    for (const auto& header : hop.headers)
        add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    if (body && !has_header(hop.headers, "content-type"))
        add(hop.content_type.empty() ? std::string("Content-Type:") : "Content-Type: " + hop.content_type);
    // An empty Expect stops libcurl from sending Expect: 100-continue and waiting before a larger
    // body.
    add("Expect:");
    // The list is freed when perform returns, after the transfer that uses it has finished.
    const std::unique_ptr<curl_slist, SlistDeleter> list_owner(list);
    curl().easy_setopt(h, CURLOPT_HTTPHEADER, list);

    curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl().easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl().easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    // Progress reporting must be on for on_progress to be called at all.
    curl().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl().easy_setopt(h, CURLOPT_XFERINFODATA, &hop);

    // Driven here rather than by curl_easy_perform so that a cancel flag is
    // seen within a short poll interval even while nothing arrives.
    curl().multi_add_handle(multi.get(), h);
    int running = 1;
    while (true) {
        // A multi-level failure has no per-transfer code, so it is reported as CURLE_FAILED_INIT.
        if (curl().multi_perform(multi.get(), &running) != CURLM_OK) {
            hop.code = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int queued = 0;
            // Stays CURLE_FAILED_INIT if no done message for this handle turns up.
            hop.code = CURLE_FAILED_INIT;
            while (CURLMsg* msg = curl().multi_info_read(multi.get(), &queued))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) hop.code = msg->data.result;
            break;
        }
        // A cancel seen here ends the loop at once, with the same code on_progress would cause.
        if (hop.cancel && hop.cancel->load(std::memory_order_relaxed)) {
            hop.canceled = true;
            hop.code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // A false from on_tick ends the transfer as a stop rather than an error; hop.code is left
        // unchanged.
        if (hop.stream && hop.stream->on_tick && !hop.stream->on_tick()) {
            hop.stopped = true;
            break;
        }
        // Waits up to 50 ms for socket activity before the next round.
        curl().multi_poll(multi.get(), nullptr, 0, 50, nullptr);
    }

    // Read even after an early break; status stays 0 if no reply line arrived.
    curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &hop.status);
    curl().easy_getinfo(h, CURLINFO_OS_ERRNO, &hop.os_errno);
    char* redirect = nullptr;
    if (curl().easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) hop.redirect_url = redirect;
    curl_off_t connect_us = 0;
    curl().easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_us);
    // A connect time above zero means a connection was made, which lets transport_cause tell a
    // connect timeout from a slow reply.
    hop.connected = connect_us > 0;
    // Detached here because locals are destroyed in reverse order: the header list first, then the
    // multi handle, then the easy handle.
    curl().multi_remove_handle(multi.get(), h);
}

// Any errno not listed, 0 included, gives the generic "could not connect".
std::string errno_reason(long e) {
    switch (e) {
        case ECONNREFUSED:
            return "connection refused";
        case ETIMEDOUT:
            return "connection timed out";
        case ENETUNREACH:
            return "network unreachable";
        case EHOSTUNREACH:
            return "host unreachable";
        case ECONNRESET:
            return "connection reset by peer";
        default:
            return "could not connect";
    }
}

// The cause of a failed transfer, in lower-case words first, libcurl's own
// sentence after it.
std::string transport_cause(const Hop& hop) {
    // The proxy is named only in its masked form. For example, a refused direct connection gives
    // "connection refused", followed in parentheses by libcurl's sentence from errbuf when there
    // is one.
    const std::string proxy = hop.proxy.empty() ? std::string() : mask_proxy_url(hop.proxy);
    std::string reason;
    switch (hop.code) {
        case CURLE_COULDNT_CONNECT:
            reason = proxy.empty() ? errno_reason(hop.os_errno)
                                   : fmt::format("could not connect to proxy {}: {}", proxy, errno_reason(hop.os_errno));
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
            reason = "dns error: could not resolve host";
            break;
        case CURLE_COULDNT_RESOLVE_PROXY:
            reason = fmt::format("dns error: could not resolve proxy {}", proxy);
            break;
        case CURLE_OPERATION_TIMEDOUT:
            // When no connection was made, a timeout is reported as a connect timeout.
            reason = hop.connected ? "operation timed out" : "connection timed out";
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_INITFAILED:
            reason = "tls error";
            break;
        case CURLE_PROXY:
            reason = fmt::format("proxy error ({})", proxy);
            break;
        case CURLE_GOT_NOTHING:
            reason = "connection closed before a reply arrived";
            break;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            reason = proxy.empty() ? "connection error" : fmt::format("connection error through proxy {}", proxy);
            break;
        case CURLE_PARTIAL_FILE:
            reason = "connection closed before the whole body arrived";
            break;
        case CURLE_WEIRD_SERVER_REPLY:
            reason = "invalid reply";
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            reason = "request canceled";
            break;
        default:
            reason = text::ascii_lower(curl().easy_strerror(hop.code));
            break;
    }
    const std::string detail = text::trim(hop.errbuf);
    // A cancel gets no libcurl detail, since the reason already says it.
    if (hop.code == CURLE_ABORTED_BY_CALLBACK || detail.empty()) return reason;
    return fmt::format("{} ({})", reason, detail);
}

// Replaces every occurrence of the secrets of a call in a text meant for
// errors and logs.
std::string scrub(std::string message, const std::vector<Header>& headers, const std::string& proxy,
                  const std::string& url) {
    // The secrets gathered are the query string after '?', each sensitive header's value and the
    // part after its first space (the token of "Bearer t" or "Basic t"), and the proxy's user info
    // along with the part after its first colon.
    std::vector<std::string> secrets;
    if (const auto q = url.find('?'); q != std::string::npos) secrets.push_back(url.substr(q + 1));
    for (const auto& h : headers) {
        if (!(h.sensitive || always_sensitive(h.name))) continue;
        secrets.push_back(h.value);
        if (const auto space = h.value.find(' '); space != std::string::npos) secrets.push_back(h.value.substr(space + 1));
    }
    if (const auto sep = proxy.find("://"); sep != std::string::npos) {
        const auto end = proxy.find_first_of("/?#", sep + 3);
        // The authority runs from after "://" to the first '/', '?' or '#', and the last '@' in it
        // ends the user info.
        const std::string authority = proxy.substr(sep + 3, end == std::string::npos ? std::string::npos : end - sep - 3);
        if (const auto at = authority.rfind('@'); at != std::string::npos) {
            const std::string info = authority.substr(0, at);
            secrets.push_back(info);
            if (const auto colon = info.find(':'); colon != std::string::npos) secrets.push_back(info.substr(colon + 1));
        }
    }
    // Sorted longest first, so a whole value such as "Bearer abcd1234" is replaced before its
    // shorter token could split it.
    std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& s : secrets)
        if (s.size() >= 4) message = text::replace_all(std::move(message), s, "***");
    return message;
}

std::string origin(const UrlParts& p) { return p.scheme + "://" + p.host + ":" + p.port; }

// Unlisted codes give an empty phrase.
std::string_view reason_phrase(int status) {
    switch (status) {
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

}  // namespace

std::string_view method_name(Method method) {
    switch (method) {
        case Method::Get: return "GET";
        case Method::Post: return "POST";
        case Method::Put: return "PUT";
        case Method::Patch: return "PATCH";
        case Method::Head: return "HEAD";
        case Method::Delete: return "DELETE";
    }
    // Reached only for a value outside the enumerators.
    return "GET";
}

std::string status_text(int status) {
    // status_text(404) gives "404 Not Found"; status_text(418) has no phrase and gives "418".
    const auto phrase = reason_phrase(status);
    return phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
}

// ---- Response ----

std::optional<std::string> Response::header(std::string_view name) const {
    // Names compare case-insensitively and the first matching header wins, whereas header_values
    // returns every match in arrival order.
    for (const auto& [k, v] : headers)
        if (text::iequals_ascii(k, name)) return v;
    return std::nullopt;
}

std::vector<std::string> Response::header_values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers)
        if (text::iequals_ascii(k, name)) out.push_back(v);
    return out;
}

std::string decode_error(std::string_view reader_message) {
    return fmt::format("error decoding response body: {}", reader_message);
}

Result<nlohmann::json> Response::json() const {
    auto doc = json::parse_strict(body);
    if (!doc) return fail(decode_error(doc.error()));
    return doc;
}

Status Response::error_for_status() const {
    // Only 400 to 599 fail: a 503 gives "HTTP status server error (503 Service Unavailable) for
    // url (...)", while statuses below 400 or above 599 pass.
    if (status < 400 || status > 599) return {};
    const std::string_view kind = status < 500 ? "client" : "server";
    return fail(fmt::format("HTTP status {} error ({}) for url ({})", kind, status_text(status), display_url(url)));
}

// ---- Request ----

Request::Request(Method method, std::string url) : method_(method), url_(std::move(url)) {}

Request& Request::header(std::string name, std::string value) {
    // Not flagged sensitive, though Authorization, Proxy-Authorization and Cookie are still
    // treated as secret by name.
    headers_.push_back({std::move(name), std::move(value), false});
    return *this;
}

Request& Request::sensitive_header(std::string name, std::string value) {
    headers_.push_back({std::move(name), std::move(value), true});
    return *this;
}

Request& Request::bearer_auth(std::string_view token) {
    return sensitive_header("Authorization", fmt::format("Bearer {}", token));
}

// User and password are joined with ':' and base64-encoded. The header is flagged sensitive, so
// scrub hides both the whole value and the encoded part.
Request& Request::basic_auth(std::string_view user, std::string_view password) {
    return sensitive_header("Authorization", "Basic " + base64(fmt::format("{}:{}", user, password)));
}

Request& Request::query(const url::QueryPairs& pairs) {
    url_ = url::with_query(url_, pairs);
    return *this;
}

// Compact JSON with the application/json type; like form, it replaces any earlier body.
Request& Request::json(const nlohmann::json& body) { return this->body(json::dump_compact(body), "application/json"); }

Request& Request::form(const url::QueryPairs& fields) {
    return body(url::encode_form(fields), "application/x-www-form-urlencoded");
}

Request& Request::body(std::string data, std::string content_type) {
    body_ = std::move(data);
    content_type_ = std::move(content_type);
    return *this;
}

Request& Request::range(std::uint64_t first, std::optional<std::uint64_t> last) {
    // Both ends are inclusive: range(0, 99) asks for "bytes=0-99", the first 100 bytes, and
    // range(100) asks for "bytes=100-", everything from offset 100.
    return header("Range", last ? fmt::format("bytes={}-{}", first, *last) : fmt::format("bytes={}-", first));
}

Request& Request::timeout(std::chrono::milliseconds total) {
    timeout_ = total;
    return *this;
}

Request& Request::connect_timeout(std::chrono::milliseconds connect) {
    connect_timeout_ = connect;
    return *this;
}

Request& Request::max_body_bytes(std::size_t cap) {
    // 0 lifts the limit, since on_body checks the cap only when it is non-zero; left unset, the
    // client's option applies.
    max_body_bytes_ = cap;
    return *this;
}

Request& Request::cancel_flag(const std::atomic<bool>* flag) {
    // The flag is not owned and must outlive send.
    cancel_ = flag;
    return *this;
}

Request& Request::stream(BodyStream callbacks) {
    // Held through a shared pointer to const, so copies of the Request share one set of callbacks.
    stream_ = std::make_shared<const BodyStream>(std::move(callbacks));
    return *this;
}

Request& Request::private_url() {
    // send then shows only the URL's scheme and host in errors, or "<address hidden>" when the URL
    // does not parse.
    private_url_ = true;
    return *this;
}

Result<Response> Request::send() const {
    // A request made by an HttpClient carries that client's state; one built directly is sent
    // through a newly constructed HttpClient().
    if (!client_) return HttpClient().send(*this);
    return HttpClient(client_).send(*this);
}

// ---- HttpClient ----

HttpClient::HttpClient(std::shared_ptr<const detail::ClientState> state) : state_(std::move(state)) {}

// SSL_CERT_FILE and SSL_CERT_DIR are read and the proxy route is resolved once, here, so later
// changes are not seen. A route failure is stored in config_error instead of being thrown, so
// every send fails with it, and build reports it at once.
HttpClient::HttpClient(ClientOptions options) {
    auto state = std::make_shared<detail::ClientState>();
    state->options = std::move(options);
    state->extra_ca_file = platform::env::get_nonempty("SSL_CERT_FILE").value_or("");
    state->extra_ca_dirs = platform::env::get_nonempty("SSL_CERT_DIR").value_or("");
    if (auto route = resolve_proxy_route(state->options.proxy))
        state->route = std::move(*route);
    else
        state->config_error = fmt::format("error building client: {}", route.error());
    state_ = std::move(state);
}

Result<HttpClient> HttpClient::build(ClientOptions options) {
    HttpClient client(std::move(options));
    if (!client.state_->config_error.empty()) return fail(client.state_->config_error);
    return client;
}

Request HttpClient::request(Method method, std::string url) const {
    Request r(method, std::move(url));
    // The request shares this client's state, so send later uses this client's options and route.
    r.client_ = state_;
    return r;
}

const ProxyRoute& HttpClient::proxy_route() const { return state_->route; }

Result<Response> HttpClient::send(const Request& request) const {
    // Checked first so that no helper calling curl() runs without the library.
    if (!curl_lib::api()) {
        log::log_startup_event(fmt::format("http {} failed: {}", method_name(request.method_), curl_lib::load_error()));
        return fail(curl_lib::load_error());
    }
    const auto& state = *state_;
    const auto& opts = state.options;
    // For a private URL only scheme and host are shown, and the parse error text is discarded.
    auto show = [&](const std::string& url) {
        if (!request.private_url_) return display_url(url);
        std::string ignored;
        const auto parts = parse_url(url, &ignored);
        return parts ? display_url(parts->scheme + "://" + parts->host) : std::string("<address hidden>");
    };
    const std::string shown = show(request.url_);
    // Every failure passes through here: it is scrubbed of the call's secrets, logged, then
    // returned.
    auto failed = [&](std::string message, const std::string& proxy) -> Result<Response> {
        message = scrub(std::move(message), request.headers_, proxy, request.url_);
        log::log_startup_event(fmt::format("http {} failed: {}", method_name(request.method_), message));
        return fail(std::move(message));
    };
    auto refuse = [&](std::string_view why) {
        return failed(fmt::format("error building request for url ({}): {}", shown, why), {});
    };

    // A client built with a bad proxy set-up fails every call here, before any header is checked.
    if (!state.config_error.empty()) return failed(state.config_error, {});
    for (const auto& h : request.headers_) {
        if (!valid_header_name(h.name)) return refuse("invalid header name");
        if (!valid_header_value(h.value)) return refuse(fmt::format("invalid value for header {}", h.name));
    }
    // The content type becomes a header line too, so it gets the same value check.
    if (!valid_header_value(request.content_type_)) return refuse("invalid value for header Content-Type");

    // The request's value wins over the client's, which in turn wins over the defaults.
    const milliseconds total = request.timeout_.value_or(opts.timeout.value_or(kDefaultTimeout));
    const milliseconds connect = request.connect_timeout_.value_or(opts.connect_timeout.value_or(kDefaultConnectTimeout));
    // One deadline covers all hops, so redirects share the total time.
    const auto deadline = Clock::now() + total;

    Hop hop;
    hop.url = request.url_;
    hop.method = request.method_;
    hop.headers = request.headers_;
    hop.body = request.body_;
    hop.content_type = request.content_type_;
    // When the request sets no cap, the client's max_body_bytes applies.
    const std::size_t cap = request.max_body_bytes_.value_or(opts.max_body_bytes);

    for (int redirects = 0;; ++redirects) {
        std::string why;
        const auto parts = parse_url(hop.url, &why);
        if (!parts) {
            // A bad first URL is a request-building error, whereas a bad later one came from a
            // redirect.
            if (redirects == 0) return refuse(why);
            return failed(fmt::format("error following redirect for url ({}): {}", shown, why), {});
        }
        // Example: with a total of 30000 ms and a first hop that took 12000 ms, 18000 ms remain,
        // so the next hop gets 18000 ms overall and a connect timeout of at most 18000 ms.
        auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0) {
            return failed(fmt::format("error sending request for url ({}): operation timed out after {} ms",
                                      show(hop.url), total.count()),
                          {});
        }

        // A fresh Hop for each attempt keeps headers, body and stream state of an earlier hop from
        // carrying over. Its request fields come from hop, which the redirect steps may have
        // changed.
        Hop next;
        next.url = hop.url;
        next.method = hop.method;
        next.headers = hop.headers;
        next.body = hop.body;
        next.content_type = hop.content_type;
        next.cap = cap;
        next.cancel = request.cancel_;
        next.stream = request.stream_.get();
        next.follow_redirects = opts.follow_redirects;
        perform(state, next, std::min(connect, remaining), remaining, parts->scheme);

        // A stream stop counts as success: status and headers are the last ones seen and the body
        // is empty.
        if (next.stopped) {
            Response response;
            response.status = static_cast<int>(next.line_status);
            response.headers = std::move(next.reply_headers);
            response.url = next.url;
            response.stopped = true;
            return response;
        }

        // Either sign of a cancel counts: the flag set by on_progress or perform's loop, or
        // libcurl's abort code.
        if (next.canceled || next.code == CURLE_ABORTED_BY_CALLBACK) {
            return failed(fmt::format("error sending request for url ({}): request canceled", show(next.url)),
                          next.proxy);
        }
        // Checked before the libcurl code, since the body cap ends the transfer with a write error
        // that would otherwise be worded as a transport failure.
        if (next.too_large) {
            return failed(fmt::format("error reading response body for url ({}): the body exceeds the limit of {} bytes",
                                      show(next.url), cap),
                          next.proxy);
        }
        if (next.code != CURLE_OK) {
            return failed(
                fmt::format("error sending request for url ({}): {}", show(next.url), transport_cause(next)),
                next.proxy);
        }

        const bool redirect = next.status == 301 || next.status == 302 || next.status == 303 || next.status == 307 ||
                              next.status == 308;
        // When redirects are not followed, when the status is not a redirect, or when a 3xx names
        // no target, the reply is returned as it is, 3xx included.
        if (!opts.follow_redirects || !redirect || next.redirect_url.empty()) {
            Response response;
            response.status = static_cast<int>(next.status);
            response.headers = std::move(next.reply_headers);
            response.body = std::move(next.reply_body);
            response.url = next.url;
            return response;
        }
        // redirects counts the redirects already followed: with max_redirects 10, the eleventh
        // redirect reply fails here, and with 0 the first one does.
        if (redirects >= opts.max_redirects) {
            return failed(fmt::format("error following redirect for url ({}): too many redirects ({})",
                                      show(next.url), opts.max_redirects),
                          next.proxy);
        }

        // The next hop: 303 (and 301/302 after a POST) turns into a body-less GET.
        const auto target = parse_url(next.redirect_url, &why);
        if (!target) {
            return failed(fmt::format("error following redirect for url ({}): {}", show(next.url), why),
                          next.proxy);
        }
        // PUT, PATCH and DELETE keep method and body on 301 and 302, and 307 and 308 change
        // nothing; a HEAD stays HEAD even on 303.
        if ((next.status == 303 && hop.method != Method::Head) ||
            ((next.status == 301 || next.status == 302) && hop.method == Method::Post)) {
            hop.method = Method::Get;
            hop.body.reset();
            hop.content_type.clear();
            // Content-Length goes as well, since the new request has no body.
            std::erase_if(hop.headers, [](const Header& h) {
                return text::iequals_ascii(h.name, "content-type") || text::iequals_ascii(h.name, "content-length");
            });
        }
        // On a change of scheme, host or port, secret headers and any Host header are dropped so
        // they are not sent to the new server; the proxy route stays the same.
        if (origin(*target) != origin(*parts)) {
            std::erase_if(hop.headers, [](const Header& h) {
                return h.sensitive || always_sensitive(h.name) || text::iequals_ascii(h.name, "host");
            });
        }
        // libcurl reports the redirect target as an absolute URL, which the next iteration parses
        // and checks.
        hop.url = next.redirect_url;
    }
}

}  // namespace ovt::net
