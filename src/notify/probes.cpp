/*
 * Implements the two probes of the channel test. socks5_tunnel_probe speaks SOCKS5 over a raw TCP
 * socket: greeting, optional username/password sub-negotiation, CONNECT to the target, and a full
 * read of the reply. Each failing step gets its own error text. probe_notification_target sends
 * one HEAD request under the chosen proxy setting and returns whatever HTTP status comes back.
 * Both hand errors back as text for the caller to classify.
 */
#include "notify/probes.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <fmt/format.h>

#include "net/http_client.hpp"
#include "notify/sender.hpp"
#include "proxy/precheck.hpp"
#include "proxy/tcp.hpp"
#include "util/text.hpp"

namespace ovt {

namespace {

// Texts for the nonzero SOCKS5 reply codes 1 to 8; any other value gets a generic text.
std::string_view reply_code_text(unsigned code) {
    switch (code) {
        case 1: return "general SOCKS server failure";
        case 2: return "connection not allowed by ruleset";
        case 3: return "network unreachable";
        case 4: return "host unreachable";
        case 5: return "connection refused";
        case 6: return "TTL expired";
        case 7: return "command not supported";
        case 8: return "address type not supported";
        default: return "unknown SOCKS reply code";
    }
}

// Goes through unsigned char so a byte such as 0xFF reads as 255 rather than a wrapped huge value.
unsigned byte_at(const std::string& bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

}  // namespace

Status socks5_tunnel_probe(std::string_view proxy_url, std::string_view target_host, std::uint16_t target_port) {
    // The parser's missing-host error is reworded to match the empty-host check below.
    auto url = parse_url_authority(proxy_url);
    if (!url) {
        if (url.error() == "Proxy URL is missing host") return fail("SOCKS probe: proxy host missing");
        return fail(fmt::format("invalid proxy URL for SOCKS probe: {}", url.error()));
    }
    // Only socks5 (local DNS) and socks5h (DNS at the proxy) are probed; every other scheme fails
    // here.
    if (url->scheme != "socks5" && url->scheme != "socks5h")
        return fail(fmt::format("SOCKS probe skipped: unsupported proxy scheme {}", url->scheme));
    if (url->host.empty()) return fail("SOCKS probe: proxy host missing");
    if (!url->port) return fail("SOCKS probe: proxy port missing");
    // Credentials in the URL may be percent-encoded; e.g. "p%40ss" is sent as "p@ss".
    const std::string user = text::percent_decode(url->username);
    const std::string password = text::percent_decode(url->password);
    const bool remote_dns = url->scheme == "socks5h";

    // Connecting has its own 4 s deadline, and a timeout is reported apart from other connect
    // errors.
    auto socket = tcp::connect(url->connect_host, *url->port, tcp::Clock::now() + kSocksConnectTimeout);
    if (!socket) {
        if (socket.error().kind == tcp::ConnectFailure::TimedOut)
            return fail("SOCKS probe timeout: cannot connect to proxy endpoint");
        return fail(fmt::format("SOCKS probe: proxy TCP connect failed: {}", socket.error().detail));
    }
    // One 5 s deadline covers every write and read of the handshake together, not each step.
    const auto deadline = tcp::Clock::now() + kSocksHandshakeTimeout;
    auto send = [&](std::string_view bytes, std::string_view what) -> Status {
        if (auto sent = tcp::write_all(*socket, bytes, deadline); !sent)
            return fail(fmt::format("SOCKS probe: failed to send {}: {}", what, sent.error()));
        return {};
    };
    auto read = [&](std::size_t size, std::string_view what) -> Result<std::string> {
        auto got = tcp::read_exact(*socket, size, deadline);
        if (!got) return fail(fmt::format("SOCKS probe: failed to read {}: {}", what, got.error()));
        return got;
    };

    // Greeting is version 5, a method count, then the methods: without a user only 0 (no auth) is
    // offered; with one, 0 and 2 (username/password).
    std::string greeting{'\x05'};
    if (user.empty())
        greeting += std::string{'\x01', '\x00'};
    else
        greeting += std::string{'\x02', '\x00', '\x02'};
    if (auto sent = send(greeting, "greeting"); !sent) return sent;
    auto chosen = read(2, "greeting response");
    if (!chosen) return fail(chosen.error());
    if (byte_at(*chosen, 0) != 5) return fail(fmt::format("SOCKS probe: invalid greeting version {}", byte_at(*chosen, 0)));
    // The reply's second byte is the chosen method: 0 needs nothing more, 2 starts the
    // sub-negotiation, and 255 means no offered method was acceptable.
    switch (const unsigned method = byte_at(*chosen, 1)) {
        case 0: break;
        case 2: {
            // User and password each carry a one-byte length, so neither may exceed 255 bytes, and
            // the user must be present.
            if (user.empty() || user.size() > 255 || password.size() > 255)
                return fail("SOCKS probe: invalid username/password length for proxy auth");
            // Auth request is version 1, user length, user, password length, password; only the
            // status byte of the two-byte answer is checked, and 0 means accepted.
            std::string auth{'\x01', static_cast<char>(user.size())};
            auth += user;
            auth.push_back(static_cast<char>(password.size()));
            auth += password;
            if (auto sent = send(auth, "auth request"); !sent) return sent;
            auto answer = read(2, "auth response");
            if (!answer) return fail(answer.error());
            if (byte_at(*answer, 1) != 0)
                return fail(fmt::format("SOCKS probe: proxy auth failed (status={})", byte_at(*answer, 1)));
            break;
        }
        case 255: return fail("SOCKS probe: proxy rejected all auth methods");
        default: return fail(fmt::format("SOCKS probe: unsupported auth method selected by proxy ({})", method));
    }

    // CONNECT request is version 5, command 1 (connect), reserved 0, then an address type and the
    // address.
    std::string request{'\x05', '\x01', '\x00'};
    // socks5h sends the host name as type 3 with a length byte, so the proxy resolves it.
    if (remote_dns) {
        if (target_host.empty() || target_host.size() > 255) return fail("SOCKS probe: target host length is invalid");
        request.push_back('\x03');
        request.push_back(static_cast<char>(target_host.size()));
        request += target_host;
    } else {
        std::string host(target_host);
        // Strips IPv6 literal brackets, e.g. "[::1]" becomes "::1", before local resolution.
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        auto found = tcp::resolve(host, target_port, deadline);
        if (!found) {
            if (found.error().detail.ends_with(": no address"))
                return fail(fmt::format("SOCKS probe: no DNS answers for {}", target_host));
            return fail(fmt::format("SOCKS probe: local DNS failed for {}: {}", target_host,
                                    found.error().kind == tcp::ConnectFailure::TimedOut ? "timed out"
                                                                                        : found.error().detail));
        }
        // Only the first resolved address is sent: type 4 with 16 bytes for IPv6, otherwise type 1
        // with 4 bytes, copied in network order from the socket address.
        const tcp::Address& first = found->front();
        if (first.storage.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&first.storage);
            request.push_back('\x04');
            request.append(reinterpret_cast<const char*>(&v6->sin6_addr), 16);
        } else {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&first.storage);
            request.push_back('\x01');
            request.append(reinterpret_cast<const char*>(&v4->sin_addr), 4);
        }
    }
    // Port goes in big-endian order: 443 becomes 0x01 then 0xBB.
    request.push_back(static_cast<char>(target_port >> 8));
    request.push_back(static_cast<char>(target_port & 0xFF));
    if (auto sent = send(request, "CONNECT request"); !sent) return sent;

    // Reply header is version, reply code, reserved and bound address type; a nonzero code is
    // reported with its text.
    auto head = read(4, "CONNECT response header");
    if (!head) return fail(head.error());
    if (byte_at(*head, 0) != 5)
        return fail(fmt::format("SOCKS probe: invalid CONNECT response version {}", byte_at(*head, 0)));
    if (const unsigned code = byte_at(*head, 1); code != 0)
        return fail(fmt::format("SOCKS probe: CONNECT rejected (code={} {})", code, reply_code_text(code)));
    // The bound address and port are read in full: 4+2 bytes for IPv4, 16+2 for IPv6, or for a
    // name a length byte and then that many plus 2, e.g. length 11 gives 13 more bytes.
    std::size_t rest = 0;
    switch (const unsigned type = byte_at(*head, 3)) {
        case 1: rest = 6; break;
        case 4: rest = 18; break;
        case 3: {
            auto length = read(1, "domain length");
            if (!length) return fail(length.error());
            rest = byte_at(*length, 0) + 2;
            break;
        }
        default: return fail(fmt::format("SOCKS probe: unsupported bind address type {}", type));
    }
    // Nothing is sent through the tunnel; success only shows that the proxy accepted the CONNECT.
    if (auto bound = read(rest, "bind address"); !bound) return fail(bound.error());
    return {};
}

Result<std::uint16_t> probe_notification_target(std::string_view proxy_mode, std::string_view proxy_url,
                                                std::string_view probe_url) {
    net::ClientOptions options;
    options.connect_timeout = kProbeConnectTimeout;
    options.timeout = kProbeTimeout;
    options.follow_redirects = false;  // one request: whatever answers first counts
    // Mode "none" forces no proxy; modes other than "none" and "custom" leave the proxy option at
    // its default.
    if (proxy_mode == "none") options.proxy = net::ProxySetting::none();
    if (proxy_mode == "custom") {
        options.proxy = net::ProxySetting::via(std::string(proxy_url));
        // A trial build with the custom proxy gives a bad proxy setting its own message before the
        // real build below.
        if (auto checked = net::HttpClient::build(options); !checked)
            return fail(fmt::format("Invalid proxy configuration for probe: {}", checked.error()));
    }
    auto client = net::HttpClient::build(std::move(options));
    if (!client) return fail(fmt::format("Failed to build probe HTTP client: {}", client.error()));
    net::Request request = client->head(std::string(probe_url));
    // Any HTTP status, including 4xx and 5xx, counts as success here; only a transport failure is
    // an error, and its text has the request address removed.
    auto reply = request.private_url().send();
    if (!reply) return fail(notify::without_request_address(reply.error()));
    return static_cast<std::uint16_t>(reply->status);
}

}  // namespace ovt
