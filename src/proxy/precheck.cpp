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
#include "util/text.hpp"

namespace ovt {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kInvalidUrl = "Invalid proxy URL format. Use a full URL such as http://127.0.0.1:7890";
constexpr std::string_view kMissingHost = "Proxy URL is missing host";
constexpr std::string_view kMissingPort = "Proxy URL is missing port";
// How often a wait looks at the cancel flag.
constexpr std::chrono::milliseconds kSlice{50};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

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

bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F; }


// An IPv4 part: decimal, 0x hexadecimal or 0-prefixed octal; nothing when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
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
        if (value > 0xFFFFFFFFFFull) value = 0xFFFFFFFFFFull;  // far past any valid address; keeps it from overflowing
    }
    return value;
}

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
    std::string domain = text::ascii_lower(text::percent_decode(input));
    if (domain.empty() || !text::is_valid_utf8(domain)) return std::nullopt;
    for (const unsigned char c : domain)
        if (forbidden_domain_char(c)) return std::nullopt;
    if (ends_in_number(domain)) return parse_ipv4(domain);
    return domain;
}

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

std::string os_error_text(int err) {
    char buf[256];
    return std::string(::strerror_r(err, buf, sizeof buf));
}

std::optional<Address> numeric_address(const std::string& host, int port) {
    Address a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        a.length = sizeof(sockaddr_in);
        return a;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        a.length = sizeof(sockaddr_in6);
        return a;
    }
    return std::nullopt;
}

struct Lookup {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::string error;
    std::vector<Address> addresses;
};

enum class Wait { Done, TimedOut, Canceled };

bool canceled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// Resolution runs on a thread of its own, which the caller stops waiting for
// when the limit passes; it ends by itself.
Wait resolve(const std::string& host, int port, Clock::time_point deadline, const std::atomic<bool>* cancel,
             std::vector<Address>& out, std::string& error) {
    auto state = std::make_shared<Lookup>();
    try {
        std::thread([state, host, port] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* list = nullptr;
            const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
            const int err = errno;
            std::vector<Address> found;
            std::string why;
            if (rc != 0) {
                why = fmt::format("failed to lookup address information: {}",
                                  rc == EAI_SYSTEM ? os_error_text(err) : std::string(::gai_strerror(rc)));
            } else {
                for (addrinfo* ai = list; ai; ai = ai->ai_next) {
                    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
                    Address a;
                    std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
                    a.length = ai->ai_addrlen;
                    found.push_back(a);
                }
                ::freeaddrinfo(list);
                if (found.empty()) why = "failed to lookup address information: no address";
            }
            std::lock_guard lk(state->mutex);
            state->addresses = std::move(found);
            state->error = std::move(why);
            state->done = true;
            state->done_cv.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        error = e.what();
        return Wait::Done;
    }
    std::unique_lock lk(state->mutex);
    while (!state->done) {
        if (canceled(cancel)) return Wait::Canceled;
        const auto now = Clock::now();
        if (now >= deadline) return Wait::TimedOut;
        state->done_cv.wait_until(lk, std::min(deadline, now + kSlice));
    }
    out = std::move(state->addresses);
    error = std::move(state->error);
    return Wait::Done;
}

// One attempt; `error` holds errno when it failed.
Wait connect_once(const Address& a, Clock::time_point deadline, const std::atomic<bool>* cancel, int& error) {
    const int fd = ::socket(a.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return Wait::Done;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length) == 0) return Wait::Done;
    if (errno != EINPROGRESS) {
        error = errno;
        return Wait::Done;
    }
    while (true) {
        if (canceled(cancel)) return Wait::Canceled;
        const auto now = Clock::now();
        if (now >= deadline) return Wait::TimedOut;
        const auto slice = std::min<Clock::duration>(deadline - now, kSlice);
        pollfd p{fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            return Wait::Done;
        }
        if (n == 0) continue;
        int so_error = 0;
        socklen_t len = sizeof so_error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
        error = so_error;
        return Wait::Done;
    }
}

}  // namespace

Result<ProxyEndpoint> parse_proxy_endpoint(std::string_view proxy_url) {
    // Leading and trailing C0 controls and blanks go, tabs and line breaks anywhere.
    std::string_view trimmed = proxy_url;
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 0x20) trimmed.remove_prefix(1);
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= 0x20) trimmed.remove_suffix(1);
    std::string url;
    for (char c : trimmed)
        if (c != '\t' && c != '\n' && c != '\r') url.push_back(c);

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

    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
        if (authority.empty()) return fail(std::string(kInvalidUrl));
    }
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    bool brackets = false;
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

    if (!port) port = default_port(scheme);
    if (!port) return fail(std::string(kMissingPort));
    ProxyEndpoint endpoint;
    endpoint.host = *host;
    endpoint.connect_host = host->starts_with('[') ? host->substr(1, host->size() - 2) : *host;
    endpoint.port = *port;
    return endpoint;
}

Status precheck_proxy_connectivity(std::string_view proxy_url, std::chrono::milliseconds limit,
                                   const std::atomic<bool>* cancel) {
    auto endpoint = parse_proxy_endpoint(proxy_url);
    if (!endpoint) return fail(endpoint.error());
    const auto deadline = Clock::now() + limit;
    const std::string where = fmt::format("{}:{}", endpoint->host, endpoint->port);
    auto timed_out = [&] { return fail(fmt::format("Timed out while connecting to proxy endpoint {}", where)); };
    auto refused = [&](const std::string& why) {
        return fail(fmt::format("Cannot connect to proxy endpoint {} ({})", where,
                                runtime_helpers::normalize_transport_error_detail(why)));
    };
    auto stopped = [] { return fail("Proxy endpoint check canceled"); };

    std::vector<Address> addresses;
    if (auto numeric = numeric_address(endpoint->connect_host, endpoint->port)) {
        addresses.push_back(*numeric);
    } else {
        std::string error;
        switch (resolve(endpoint->connect_host, endpoint->port, deadline, cancel, addresses, error)) {
            case Wait::TimedOut: return timed_out();
            case Wait::Canceled: return stopped();
            case Wait::Done: break;
        }
        if (!error.empty()) return refused(error);
    }
    int last_error = 0;
    for (const auto& a : addresses) {
        switch (connect_once(a, deadline, cancel, last_error)) {
            case Wait::TimedOut: return timed_out();
            case Wait::Canceled: return stopped();
            case Wait::Done: break;
        }
        if (last_error == 0) return {};
    }
    return refused(os_error_text(last_error));
}

}  // namespace ovt
