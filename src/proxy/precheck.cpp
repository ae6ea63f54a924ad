/*
 * Parses a proxy URL's scheme and authority along the lines of the URL standard's host and port
 * rules, then tries a TCP connection to the proxy within a time limit. parse_url_authority trims
 * and splits the URL and hands the host text to parse_host. parse_host picks IPv6, opaque-host or
 * domain handling and turns numeric domains into dotted IPv4. parse_proxy_endpoint adds the
 * scheme's default port. precheck_proxy_connectivity maps tcp::connect's failure kinds onto the
 * texts returned to the caller.
 */
#include "proxy/precheck.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "model/runtime_helpers.hpp"
#include "proxy/tcp.hpp"
#include "util/text.hpp"

namespace ovt {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kInvalidUrl = "Invalid proxy URL format. Use a full URL such as http://127.0.0.1:7890";
constexpr std::string_view kMissingHost = "Proxy URL is missing host";
constexpr std::string_view kMissingPort = "Proxy URL is missing port";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only used after is_hex has accepted c; OR-ing 0x20 folds A-F onto a-f, so 'B' gives 11.
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Special schemes accept a backslash as a slash, and their host is parsed as a domain rather than
// kept opaque.
bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// Returns nothing for file and every non-special scheme, so parse_proxy_endpoint rejects those
// unless a port is written out.
std::optional<int> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool forbidden_host_char(unsigned char c) {
    switch (c) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// Domains also reject C0 controls, '%' left over after percent-decoding, and DEL.
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F; }


// An IPv4 part: decimal, 0x hexadecimal or 0-prefixed octal; nothing when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    // E.g. "0x1F" is hex 31, "017" is octal 15, "0x" alone is 0, and "08" is not a number.
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : s) {
        int d;
        if (radix == 16 && is_hex(c))
            d = hex_value(c);
        else if (radix == 8 && c >= '0' && c <= '7')
            d = c - '0';
        else if (radix == 10 && is_digit(c))
            d = c - '0';
        else
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        // Capping at 2^40-1 keeps value*16+15 far below 2^64 while still exceeding every limit
        // parse_ipv4 compares against.
        if (value > 0xFFFFFFFFFFull) value = 0xFFFFFFFFFFull;  // far past any valid address; keeps it from overflowing
    }
    return value;
}

// Splits on every dot and keeps empty parts, except that one trailing empty part after a final dot
// is dropped. "1.2.3.4." gives four parts, "a..b" gives three, and "" gives one empty part.
std::vector<std::string_view> split_dots(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    return parts;
}

// Decides whether a domain must be read as IPv4: its last label is all digits or a valid hex or
// octal number. So "example.0x10" is routed to parse_ipv4 and rejected there.
bool ends_in_number(std::string_view host) {
    const auto parts = split_dots(host);
    const std::string_view last = parts.back();
    if (last.empty()) return false;
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    return digits || ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    const auto parts = split_dots(host);
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    std::uint64_t limit = 1;
    for (std::size_t i = numbers.size(); i < 5; ++i) limit *= 256;
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                       address & 0xFF);
}

// The URL standard's serialisation: lower-case hex, the first longest run of
// two or more zero pieces as "::".
std::optional<std::string> parse_ipv6(std::string_view inner) {
    in6_addr addr{};
    if (::inet_pton(AF_INET6, std::string(inner).c_str(), &addr) != 1) return std::nullopt;
    unsigned pieces[8];
    for (int i = 0; i < 8; ++i) pieces[i] = (addr.s6_addr[2 * i] << 8) | addr.s6_addr[2 * i + 1];
    // best_len starts at 1 and the comparison is strict, so only runs of two or more zeros are
    // compressed, and the first of equally long runs wins.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out;
    for (int i = 0; i < 8; ++i) {
        // A run at the start writes "::"; elsewhere a single ":" follows the previous piece's
        // colon. The last piece never adds a colon, so "::1", "1::" and the all-zero "::" come out
        // right.
        if (i == best) {
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        out += fmt::format("{:x}", pieces[i]);
        if (i < 7) out += ":";
    }
    return out;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) return std::nullopt;
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return std::nullopt;
        return "[" + *v6 + "]";
    }
    // Non-special schemes keep an opaque host. Forbidden characters reject it, controls and
    // non-ASCII bytes are percent-encoded in upper-case hex, and case is kept.
    if (!special) {
        std::string out;
        for (const unsigned char c : input) {
            if (forbidden_host_char(c)) return std::nullopt;
            if (c <= 0x1F || c >= 0x7F)
                out += fmt::format("%{:02X}", c);
            else
                out.push_back(static_cast<char>(c));
        }
        return out;
    }
    // Special-scheme hosts are percent-decoded and ASCII-lower-cased before validation, so
    // "Example.COM" becomes "example.com".
    std::string domain = text::ascii_lower(text::percent_decode(input));
    if (domain.empty() || !text::is_valid_utf8(domain)) return std::nullopt;
    for (const unsigned char c : domain)
        if (forbidden_domain_char(c)) return std::nullopt;
    if (ends_in_number(domain)) return parse_ipv4(domain);
    return domain;
}

}  // namespace

Result<UrlAuthority> parse_url_authority(std::string_view proxy_url) {
    // Leading and trailing C0 controls and blanks go, tabs and line breaks anywhere.
    std::string_view trimmed = proxy_url;
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 0x20) trimmed.remove_prefix(1);
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= 0x20) trimmed.remove_suffix(1);
    std::string url;
    for (char c : trimmed)
        if (c != '\t' && c != '\n' && c != '\r') url.push_back(c);

    // The scheme is a letter followed by letters, digits, '+', '-' or '.', up to the first ':'. So
    // "localhost:7890" parses with scheme localhost and then fails with the missing-host text.
    if (url.empty() || !is_alpha(url[0])) return fail(std::string(kInvalidUrl));
    std::size_t i = 1;
    while (i < url.size() && (is_alpha(url[i]) || is_digit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.'))
        ++i;
    if (i >= url.size() || url[i] != ':') return fail(std::string(kInvalidUrl));
    const std::string scheme = text::ascii_lower(std::string_view(url).substr(0, i));
    const bool special = is_special(scheme);
    std::string_view rest = std::string_view(url).substr(i + 1);

    std::string_view authority;
    const auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    // Special schemes other than file skip any number of slashes or backslashes, including none,
    // so "http:proxy:3128" still yields host proxy. Other schemes, file included, need the
    // two-slash prefix.
    if (special && scheme != "file") {
        while (!rest.empty() && slash(rest.front())) rest.remove_prefix(1);
    } else if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
        rest.remove_prefix(2);
    } else {
        return fail(std::string(kMissingHost));  // a path or an opaque path: no host at all
    }
    std::size_t end = 0;
    while (end < rest.size() && !slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
    authority = rest.substr(0, end);

    UrlAuthority parsed;
    parsed.scheme = scheme;
    // Userinfo ends at the last '@', so a password may contain '@'; the username ends at the first
    // ':' within the userinfo.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view info = authority.substr(0, at);
        const auto colon = info.find(':');
        parsed.username = std::string(info.substr(0, colon));
        if (colon != std::string_view::npos) parsed.password = std::string(info.substr(colon + 1));
        authority.remove_prefix(at + 1);
        if (authority.empty()) return fail(std::string(kInvalidUrl));
    }
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    bool brackets = false;
    // A ':' inside brackets belongs to an IPv6 literal; the first ':' outside brackets starts the
    // port, and file URLs never take one.
    for (std::size_t k = 0; k < authority.size(); ++k) {
        const char c = authority[k];
        if (c == '[') brackets = true;
        if (c == ']') brackets = false;
        if (c == ':' && !brackets && scheme != "file") {
            host_text = authority.substr(0, k);
            port_text = authority.substr(k + 1);
            break;
        }
    }
    if (port_text && host_text.empty()) return fail(std::string(kInvalidUrl));
    if (host_text.empty()) return fail(std::string(special && scheme != "file" ? kInvalidUrl : kMissingHost));

    std::optional<int> port;
    if (port_text && !port_text->empty()) {
        long value = 0;
        for (char c : *port_text) {
            if (!is_digit(c)) return fail(std::string(kInvalidUrl));
            value = std::min<long>(value * 10 + (c - '0'), 100000);
        }
        if (value > 65535) return fail(std::string(kInvalidUrl));
        port = static_cast<int>(value);
    }
    auto host = parse_host(host_text, special);
    if (!host) return fail(std::string(kInvalidUrl));
    if (scheme == "file" && (*host == "localhost" || host->empty())) return fail(std::string(kMissingHost));

    if (port && port == default_port(scheme)) port.reset();
    parsed.host = *host;
    // connect_host strips the IPv6 brackets for the socket call, while host keeps them for
    // messages such as the "host:port" text.
    parsed.connect_host = host->starts_with('[') ? host->substr(1, host->size() - 2) : *host;
    parsed.port = port;
    return parsed;
}

std::optional<int> default_port_of_scheme(std::string_view scheme) { return default_port(scheme); }

Result<ProxyEndpoint> parse_proxy_endpoint(std::string_view proxy_url) {
    auto parsed = parse_url_authority(proxy_url);
    if (!parsed) return fail(parsed.error());
    const std::optional<int> port = parsed->port ? parsed->port : default_port(parsed->scheme);
    if (!port) return fail(std::string(kMissingPort));
    return ProxyEndpoint{parsed->host, parsed->connect_host, *port};
}

Status precheck_proxy_connectivity(std::string_view proxy_url, std::chrono::milliseconds limit,
                                   const std::atomic<bool>* cancel) {
    auto endpoint = parse_proxy_endpoint(proxy_url);
    if (!endpoint) return fail(endpoint.error());
    // The limit becomes one absolute deadline handed to tcp::connect.
    const auto deadline = Clock::now() + limit;
    const std::string where = fmt::format("{}:{}", endpoint->host, endpoint->port);
    auto timed_out = [&] { return fail(fmt::format("Timed out while connecting to proxy endpoint {}", where)); };
    auto refused = [&](const std::string& why) {
        return fail(fmt::format("Cannot connect to proxy endpoint {} ({})", where,
                                runtime_helpers::normalize_transport_error_detail(why)));
    };
    auto stopped = [] { return fail("Proxy endpoint check canceled"); };

    auto socket = tcp::connect(endpoint->connect_host, endpoint->port, deadline, cancel);
    if (socket) return {};
    // Resolve and Connect failures both produce the cannot-connect text with the normalized
    // detail; only time-out and cancellation get their own messages.
    switch (socket.error().kind) {
        case tcp::ConnectFailure::TimedOut: return timed_out();
        case tcp::ConnectFailure::Canceled: return stopped();
        case tcp::ConnectFailure::Resolve:
        case tcp::ConnectFailure::Connect: break;
    }
    return refused(socket.error().detail);
}

}  // namespace ovt
