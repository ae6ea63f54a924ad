/*
 * Holds the query records of the GET routes and a compile-time table that maps query keys onto
 * their optional members. Each record has a QueryRecord specialisation listing query_field
 * entries. read_query decodes the raw string into pairs, then a fold tries each field in tuple
 * order and parses the value according to the member's type. The first bad value or repeated key
 * stops reading and becomes a 400 QueryRefusal; keys that match no field are ignored.
 * ApiKubeconfigQuery and ApiPageMeta also get json::Record descriptions, and their read code is
 * compiled in queries.cpp.
 */
#pragma once

// Query-string records of the local API's GET routes and the page object of
// enveloped lists. Every query member is optional; the query key is its name.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "json/record.hpp"
#include "util/result.hpp"

namespace ovt {

struct ApiListQuery {
    std::optional<std::string> status;
    std::optional<std::string> format;
    std::optional<std::string> cursor;
    // limit is unsigned, so "limit=-1" is refused as an invalid digit; page is signed and accepts
    // negatives.
    std::optional<std::uint64_t> limit;
    std::optional<std::int64_t> page;
    std::optional<bool> envelope;

    bool operator==(const ApiListQuery&) const = default;
};

struct ApiEventQuery {
    std::optional<std::string> cursor;
    std::optional<std::int64_t> page;
    std::optional<std::uint64_t> limit;
    std::optional<bool> envelope;

    bool operator==(const ApiEventQuery&) const = default;
};

struct ApiHistoryQuery {
    std::optional<std::string> status;
    std::optional<std::string> cursor;
    std::optional<std::uint64_t> limit;
    std::optional<bool> envelope;

    bool operator==(const ApiHistoryQuery&) const = default;
};

struct ApiScanListQuery {
    std::optional<std::string> status;
    std::optional<std::string> cursor;
    std::optional<std::uint64_t> limit;
    std::optional<bool> envelope;

    bool operator==(const ApiScanListQuery&) const = default;
};

struct ApiReportListQuery {
    std::optional<std::string> format;
    std::optional<std::string> cursor;
    std::optional<std::uint64_t> limit;
    std::optional<bool> envelope;

    bool operator==(const ApiReportListQuery&) const = default;
};

struct ApiHandoffPackageListQuery {
    std::optional<std::string> cursor;
    std::optional<std::uint64_t> limit;
    std::optional<bool> envelope;

    bool operator==(const ApiHandoffPackageListQuery&) const = default;
};

// Kubernetes routes: from the query string, or from the optional JSON body
// of the cluster scan route.
struct ApiKubeconfigQuery {
    // Both members are filled under the same key names whether they come from the query string or
    // from the JSON body.
    std::optional<std::string> path;
    std::optional<std::string> context;

    bool operator==(const ApiKubeconfigQuery&) const = default;
};

struct ApiGovernanceQuery {
    // Signed, so a negative count parses; no range is enforced here.
    std::optional<std::int64_t> window_days;

    bool operator==(const ApiGovernanceQuery&) const = default;
};

struct ApiK8sReportQuery {
    std::optional<std::int64_t> window_days;

    bool operator==(const ApiK8sReportQuery&) const = default;
};

struct ApiAiReportQuery {
    std::optional<std::int64_t> window_days;

    bool operator==(const ApiAiReportQuery&) const = default;
};

struct ApiAiRuntimeQuery {
    std::optional<bool> include_recommendations;

    bool operator==(const ApiAiRuntimeQuery&) const = default;
};

// The page of an enveloped list; written with json::write_sorted_value.
struct ApiPageMeta {
    std::uint64_t limit = 0;
    std::optional<std::string> next_cursor;
    bool has_more = false;

    bool operator==(const ApiPageMeta&) const = default;
};

template <>
struct json::Record<ApiKubeconfigQuery> {
    using T = ApiKubeconfigQuery;
    static constexpr std::string_view name = "struct ApiKubeconfigQuery";
    // JSON keys are the member names, which matches the query keys in
    // QueryRecord<ApiKubeconfigQuery>.
    static constexpr auto fields = std::tuple{
        json::field("path", &T::path),
        json::field("context", &T::context),
    };
};

template <>
struct json::Record<ApiPageMeta> {
    using T = ApiPageMeta;
    static constexpr std::string_view name = "struct ApiPageMeta";
    // The JSON keys are the member names.
    static constexpr auto fields = std::tuple{
        json::field("limit", &T::limit),
        json::field("next_cursor", &T::next_cursor),
        json::field("has_more", &T::has_more),
    };
};

namespace wire {

// A query record is described by specialising QueryRecord<T> with a tuple of
// query_field(name, &T::member); members are optional text, integer or bool.
template <class T>
struct QueryRecord;

// Holds a pointer to an std::optional<M> member, so M is the inner type that read_query_member
// parses into.
template <class C, class M>
struct QueryField {
    std::string_view name;
    std::optional<M> C::*member;
};

template <class C, class M>
constexpr QueryField<C, M> query_field(std::string_view name, std::optional<M> C::*member) {
    return {name, member};
}

// The decoded (key, value) pairs of a raw query string, in order: split at
// "&" and "=", "+" read as a blank, percent escapes decoded (a malformed one
// kept as written), invalid UTF-8 replaced by U+FFFD; empty pieces dropped.
std::vector<std::pair<std::string, std::string>> decode_query_pairs(std::string_view raw_query);

// Readers of one query value; errors are the texts the refusal carries.
Result<std::uint64_t> parse_query_unsigned(std::string_view value);
Result<std::int64_t> parse_query_signed(std::string_view value);
Result<bool> parse_query_bool(std::string_view value);

// A query string that cannot be read: status 400 and the plain text
// "Failed to deserialize query string: {}".
struct QueryRefusal {
    int status = 400;
    std::string text;

    bool operator==(const QueryRefusal&) const = default;
};

QueryRefusal query_refusal(std::string_view reason);

namespace detail {

template <class M>
Result<M> parse_query_value(std::string_view value) {
    // Chosen at compile time; text is taken as decoded with no further check, and any other member
    // type stops the build at the static_assert.
    if constexpr (std::is_same_v<M, std::string>) return std::string(value);
    else if constexpr (std::is_same_v<M, bool>) return parse_query_bool(value);
    else if constexpr (std::is_same_v<M, std::uint64_t>) return parse_query_unsigned(value);
    else {
        static_assert(std::is_same_v<M, std::int64_t>, "query members are text, u64, i64 or bool");
        return parse_query_signed(value);
    }
}

// 1 = read, 0 = not a member, -1 = failed (reason set).
template <class T, std::size_t I, class Seen>
int read_query_member(T& out, Seen& seen, std::string_view key, std::string_view value, std::string& reason) {
    const auto& f = std::get<I>(QueryRecord<T>::fields);
    if (key != f.name) return 0;
    // Checked before parsing, so "limit=5&limit=x" fails as a duplicate, while "limit=x&limit=5"
    // fails first on the bad digit.
    if (seen[I]) {
        reason = fmt::format("duplicate field `{}`", f.name);
        return -1;
    }
    seen[I] = true;
    using M = typename std::remove_reference_t<decltype(out.*(f.member))>::value_type;
    auto parsed = parse_query_value<M>(value);
    if (!parsed) {
        reason = std::move(parsed.error());
        return -1;
    }
    out.*(f.member) = std::move(*parsed);
    return 1;
}

template <class T, std::size_t... I>
std::expected<T, QueryRefusal> read_query_pairs(const std::vector<std::pair<std::string, std::string>>& pairs,
                                                std::index_sequence<I...>) {
    T out{};
    // Starts all false; one flag per field.
    std::array<bool, sizeof...(I)> seen{};
    std::string reason;
    for (const auto& [key, value] : pairs) {
        int status = 0;
        (void)((status = read_query_member<T, I>(out, seen, key, value, reason), status != 0) || ...);
        // out is dropped on failure, so members read before the bad pair are not returned.
        if (status < 0) return std::unexpected(query_refusal(reason));
    }
    return out;
}

}  // namespace detail

// The record of one request's query string (the text after "?"), or the 400
// refusal. Unknown keys are skipped; a key named twice fails.
template <class T>
std::expected<T, QueryRefusal> read_query(std::string_view raw_query) {
    // n is the number of listed fields; the index sequence 0..n-1 drives the fold in
    // read_query_pairs.
    constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(QueryRecord<T>::fields)>>;
    return detail::read_query_pairs<T>(decode_query_pairs(raw_query), std::make_index_sequence<n>{});
}

template <>
struct QueryRecord<ApiListQuery> {
    using T = ApiListQuery;
    static constexpr auto fields = std::tuple{
        query_field("status", &T::status), query_field("format", &T::format),
        query_field("cursor", &T::cursor), query_field("limit", &T::limit),
        query_field("page", &T::page),     query_field("envelope", &T::envelope),
    };
};

template <>
struct QueryRecord<ApiEventQuery> {
    using T = ApiEventQuery;
    static constexpr auto fields = std::tuple{
        query_field("cursor", &T::cursor), query_field("page", &T::page),
        query_field("limit", &T::limit),   query_field("envelope", &T::envelope),
    };
};

template <>
struct QueryRecord<ApiHistoryQuery> {
    using T = ApiHistoryQuery;
    static constexpr auto fields = std::tuple{
        query_field("status", &T::status), query_field("cursor", &T::cursor),
        query_field("limit", &T::limit),   query_field("envelope", &T::envelope),
    };
};

template <>
struct QueryRecord<ApiScanListQuery> {
    using T = ApiScanListQuery;
    static constexpr auto fields = std::tuple{
        query_field("status", &T::status), query_field("cursor", &T::cursor),
        query_field("limit", &T::limit),   query_field("envelope", &T::envelope),
    };
};

template <>
struct QueryRecord<ApiReportListQuery> {
    using T = ApiReportListQuery;
    static constexpr auto fields = std::tuple{
        query_field("format", &T::format), query_field("cursor", &T::cursor),
        query_field("limit", &T::limit),   query_field("envelope", &T::envelope),
    };
};

template <>
struct QueryRecord<ApiHandoffPackageListQuery> {
    using T = ApiHandoffPackageListQuery;
    static constexpr auto fields = std::tuple{
        query_field("cursor", &T::cursor),
        query_field("limit", &T::limit),
        query_field("envelope", &T::envelope),
    };
};

template <>
struct QueryRecord<ApiKubeconfigQuery> {
    using T = ApiKubeconfigQuery;
    // Same keys as the JSON record of ApiKubeconfigQuery.
    static constexpr auto fields = std::tuple{query_field("path", &T::path), query_field("context", &T::context)};
};

template <>
struct QueryRecord<ApiGovernanceQuery> {
    // window_days is the only key; a second window_days is refused as a duplicate.
    static constexpr auto fields = std::tuple{query_field("window_days", &ApiGovernanceQuery::window_days)};
};

template <>
struct QueryRecord<ApiK8sReportQuery> {
    static constexpr auto fields = std::tuple{query_field("window_days", &ApiK8sReportQuery::window_days)};
};

template <>
struct QueryRecord<ApiAiReportQuery> {
    static constexpr auto fields = std::tuple{query_field("window_days", &ApiAiReportQuery::window_days)};
};

template <>
struct QueryRecord<ApiAiRuntimeQuery> {
    // The full key "include_recommendations" is required; it is read with parse_query_bool, so
    // only "true" or "false" pass.
    static constexpr auto fields =
        std::tuple{query_field("include_recommendations", &ApiAiRuntimeQuery::include_recommendations)};
};

}  // namespace wire


// Compiled once, in queries.cpp.
OVT_JSON_DECLARE_READ(ApiKubeconfigQuery)
OVT_JSON_DECLARE_READ(ApiPageMeta)

}  // namespace ovt
