/*
 * Shared pieces of the REST scanners: field readers over loosely shaped JSON, number and timestamp
 * parsing, endpoint building, request sending and finding construction. Readers take a list of
 * candidate keys or dotted paths and return the first usable value, or none or an empty text when
 * nothing fits. send_json retries and parses strictly, and it rejects a failed status with the
 * body's first 300 characters. first_success tries candidate paths in order.
 */
#include "providers/rest_common.hpp"

#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "net/endpoints.hpp"
#include "net/retry.hpp"
#include "platform/clock.hpp"
#include "util/decimal_text.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace ovt::providers {

namespace {

constexpr std::int64_t kThirtyDays = 2'592'000;
constexpr std::size_t kBodyHeadChars = 300;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool blank(std::string_view s) { return text::trim_view(s).empty(); }

// "+hh:mm" or "+hhmm" at the end of the text (after the seconds).
std::optional<std::string> with_colon_offset(std::string_view t) {
    auto digits = [](std::string_view s) {
        for (char c : s)
            if (!is_digit(c)) return false;
        return true;
    };
    if (t.size() >= 6) {
        const std::string_view z = t.substr(t.size() - 6);
        if ((z[0] == '+' || z[0] == '-') && z[3] == ':' && digits(z.substr(1, 2)) && digits(z.substr(4, 2)))
            return std::string(t);
    }
    if (t.size() >= 5) {
        const std::string_view z = t.substr(t.size() - 5);
        // A bare "+hhmm" gets its colon inserted, so "...00:00+0530" ends "...00:00+05:30". Any
        // other ending gives none.
        if ((z[0] == '+' || z[0] == '-') && digits(z.substr(1))) {
            std::string out(t.substr(0, t.size() - 5));
            out += fmt::format("{}{}:{}", z[0], z.substr(1, 2), z.substr(3, 2));
            return out;
        }
    }
    return std::nullopt;
}

// Loopback means "localhost", "[::1]", or a host starting "127." and made only of digits and dots;
// any letter makes it fail.
bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    if (!host.starts_with("127.")) return false;
    for (char c : host)
        if (!is_digit(c) && c != '.') return false;
    return true;
}

}  // namespace

std::optional<double> read_number_text(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // The character after an optional sign decides. "-5" and ".5" pass, while "-" alone reads as
    // '\0' and fails.
    const char first = text.front() == '+' || text.front() == '-' ? (text.size() > 1 ? text[1] : '\0') : text.front();
    // Words ("inf", "nan") are refused; only digits or a point may start the number.
    if (!is_digit(first) && first != '.') return std::nullopt;
    auto value = num::parse_decimal(text);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parse_time(std::string_view text) {
    if (blank(text)) return std::nullopt;
    // A date, "T", a time of day; then a zone ("Z" or an offset). Blanks anywhere fail.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't')) return std::nullopt;
    // The length test needs 19 characters for the date, "T" and time plus one for the zone, and
    // the "T" may be lower case. Whitespace anywhere then fails.
    for (char c : text)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return std::nullopt;
    // Whole seconds are enough; the fraction goes before the zone is read.
    std::string whole(text.substr(0, 19));
    // Only the first 19 characters are kept. A following fraction is dropped and the rest (the
    // zone) appended, so a trailing ".250Z" leaves just "Z" after the seconds.
    std::size_t rest = 19;
    if (rest < text.size() && text[rest] == '.') {
        ++rest;
        const std::size_t digits_start = rest;
        while (rest < text.size() && is_digit(text[rest])) ++rest;
        if (rest == digits_start) return std::nullopt;
    }
    whole += text.substr(rest);
    text = whole;
    std::string normalised;
    // A text ending in "Z" or "z" is passed on. Otherwise it needs an offset, and a time with no
    // zone is refused.
    if (text.back() == 'Z' || text.back() == 'z') {
        normalised = std::string(text);
    } else if (auto offset = with_colon_offset(text)) {
        normalised = *offset;
    } else {
        return std::nullopt;
    }
    return timefmt::parse_rfc3339(normalised);
}

const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// The candidates are the reply itself and each outer member. From each candidate, an array is
// taken whole. Each inner member is then spliced in when it is an array, or added as one item when
// it is an object.
JsonList extract_items(const Json& reply, Keys outer, Keys inner) {
    JsonList out;
    // Arrays already taken are skipped, so {"items":[...]} read with "items" as both outer and
    // inner key yields its rows once.
    std::set<const Json*> taken;
    auto take_array = [&](const Json* array) {
        if (!array || !array->is_array() || !taken.insert(array).second) return;
        for (const Json& e : *array) out.push_back(e);
    };
    std::vector<const Json*> candidates{&reply};
    for (std::string_view key : outer)
        if (const Json* m = member(reply, key)) candidates.push_back(m);
    for (const Json* candidate : candidates) {
        take_array(candidate);
        for (std::string_view key : inner) {
            const Json* m = member(*candidate, key);
            if (!m) continue;
            if (m->is_array())
                take_array(m);
            else if (m->is_object())
                out.push_back(*m);
        }
    }
    return out;
}

// The first key holding a non-empty string wins. Numbers and other types are passed over, and no
// match gives an empty text.
std::string str_field(const Json& item, Keys keys) {
    for (std::string_view key : keys) {
        const Json* m = member(item, key);
        if (m && m->is_string() && !m->get_ref<const std::string&>().empty()) return m->get<std::string>();
    }
    return {};
}

namespace {

// A finite JSON number, or a string read by read_number_text, so "12.5" counts; booleans, null and
// nested values give none.
std::optional<double> number_of(const Json* m) {
    if (!m) return std::nullopt;
    if (m->is_number()) {
        const double v = m->get<double>();
        return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    }
    if (m->is_string()) return read_number_text(m->get_ref<const std::string&>());
    return std::nullopt;
}

}  // namespace

std::optional<double> parse_f64(const Json& item, Keys keys) {
    for (std::string_view key : keys)
        if (auto v = number_of(member(item, key))) return v;
    return std::nullopt;
}

// Each dot-separated step must name a member of an object, so array elements cannot be addressed
// and keys containing dots cannot be reached.
const Json* value_by_path(const Json& value, std::string_view path) {
    const Json* current = &value;
    for (const std::string& step : text::split(path, '.')) {
        current = member(*current, step);
        if (!current) return nullptr;
    }
    return current;
}

// Unlike str_field, whitespace-only strings are skipped and whole numbers are turned into text (42
// gives "42"). Fractional numbers are passed over.
std::string str_path_field(const Json& item, Keys paths) {
    for (std::string_view path : paths) {
        const Json* v = value_by_path(item, path);
        if (!v) continue;
        if (v->is_string() && !blank(v->get_ref<const std::string&>())) return v->get<std::string>();
        // The unsigned test comes first, so values above the signed 64-bit range keep their
        // digits.
        if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
        if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
    }
    return {};
}

std::optional<double> parse_path_f64(const Json& item, Keys paths) {
    for (std::string_view path : paths)
        if (auto v = number_of(value_by_path(item, path))) return v;
    return std::nullopt;
}

JsonList items_member(const Json& reply) {
    const Json* m = member(reply, "items");
    if (!m || !m->is_array()) return {};
    return JsonList(m->begin(), m->end());
}

JsonList array_or_items(Json reply) {
    if (reply.is_array()) return JsonList(std::make_move_iterator(reply.begin()), std::make_move_iterator(reply.end()));
    return items_member(reply);
}

bool is_nonempty_array(const Json* value) { return value && value->is_array() && !value->empty(); }

std::optional<std::int64_t> json_i64(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        // Unsigned values above the signed maximum give none rather than wrapping. Fractional
        // numbers and strings give none too.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

std::string size_text(double value) {
    // Whole finite values print without decimals, so 40.0 gives "40". Fractions, and values of
    // 1e21 or more, use the default format, so 2.5 stays "2.5".
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e21) return fmt::format("{:.0f}", value);
    return fmt::format("{}", value);
}

// The creation time must be strictly earlier than now minus 30 days, so a resource exactly 30 days
// old does not count.
bool older_than_30_days(std::int64_t created_unix) { return created_unix < platform::now_unix() - kThirtyDays; }

std::string body_head(std::string_view body) { return text::take_chars(body, kBodyHeadChars); }

models::WastedResource finding(std::string id, std::string_view provider, std::string region, std::string_view type,
                               std::string details, double cost) {
    // Every finding proposes "DELETE", and an empty region is recorded as "global".
    return {std::move(id), std::string(provider), or_global(std::move(region)), std::string(type), std::move(details),
            cost, "DELETE"};
}

std::string or_global(std::string region) { return region.empty() ? std::string("global") : region; }

Result<std::string> default_base(std::string_view endpoint_name, std::string_view path) {
    auto base = net::endpoints::resolve(endpoint_name);
    if (!base) return fail(base.error());
    return *base + std::string(path);
}

std::string complete_endpoint(std::string_view typed, std::string_view marker, std::string_view appended) {
    std::string t = text::trim(typed);
    if (!t.starts_with("http://") && !t.starts_with("https://")) t = "https://" + t;
    while (t.ends_with('/')) t.pop_back();
    if (t.find(marker) != std::string::npos) return t;
    return t + std::string(appended);
}

Result<std::string> account_endpoint(std::string_view typed, std::string_view endpoint_name,
                                     std::string_view default_path, std::string_view marker,
                                     std::string_view appended) {
    if (text::trim_view(typed).empty()) return default_base(endpoint_name, default_path);
    return complete_endpoint(typed, marker, appended);
}

Status require_secure_url(std::string_view url, std::string_view label) {
    if (url.starts_with("https://")) return {};
    if (url.starts_with("http://")) {
        std::string_view rest = url.substr(7);
        // The host is what follows the scheme up to the first "/", "?" or "#", after any user part
        // up to the last "@".
        rest = rest.substr(0, rest.find_first_of("/?#"));
        if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
        std::string_view host = rest;
        if (host.starts_with('[')) {
            // A bracketed IPv6 host keeps its brackets. An unclosed "[" leaves an empty host,
            // which is refused.
            host = host.substr(0, host.find(']') + 1);
        } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
            host = host.substr(0, colon);
        }
        if (is_loopback_host(host)) return {};
    }
    return fail(fmt::format("{} API address must use https:// to carry credentials", label));
}

CredentialFields::CredentialFields(std::string_view text) {
    // The parse is strict. When it fails, the document stays default-constructed and every text
    // lookup returns its fallback.
    auto doc = json::parse_strict(text);
    parsed_ = doc.has_value();
    if (parsed_) doc_ = std::move(*doc);
}

std::string CredentialFields::text(std::string_view key) const { return text_or(key, ""); }

std::string CredentialFields::text_or(std::string_view key, std::string_view fallback) const {
    const Json* m = member(doc_, key);
    // Only string members count: a number gives the fallback, while an empty string is returned as
    // is.
    if (m && m->is_string()) return m->get<std::string>();
    return std::string(fallback);
}

net::HttpClient scanner_client() {
    net::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(15);
    options.timeout = std::chrono::seconds(60);
    return net::HttpClient(std::move(options));
}

Result<Json> send_json(const net::Request& request, std::string_view path, const ApiTexts& texts,
                       const std::atomic<bool>* cancel, bool empty_is_null) {
    auto reply = net::send_with_retry(request, cancel);
    if (!reply) return fail(reply.error());
    if (!reply->ok())
        return fail(fmt::format("{} API {} failed ({}): {}", texts.label, path, reply->status, body_head(reply->body)));
    // With empty_is_null, a blank body gives a null document instead of a parse failure.
    if (empty_is_null && blank(reply->body)) return Json();
    auto doc = json::parse_strict(reply->body);
    if (!doc) return fail(fmt::format("Invalid {} JSON: {}", texts.json_name, doc.error()));
    return doc;
}

Result<Json> first_success(const std::vector<std::string>& paths, std::string_view label,
                           const std::function<Result<Json>(const std::string& path)>& request) {
    // Paths are tried in order and the first success is returned. If all fail, the last error is
    // kept, and an empty list gives a generic failure naming the label.
    Result<Json> last = fail(fmt::format("{} API request failed", label));
    for (const std::string& path : paths) {
        last = request(path);
        if (last) return last;
    }
    return last;
}

}  // namespace ovt::providers
