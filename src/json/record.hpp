#pragma once

// Typed JSON records. A record is described once by specialising
// json::Record<T> with its error name and its fields in declaration order:
//
//   template <> struct json::Record<models::ScanPolicy> {
//       static constexpr std::string_view name = "struct ScanPolicy";
//       static constexpr auto fields = std::tuple{
//           json::field("cpu_percent", &models::ScanPolicy::cpu_percent),
//           json::field("lookback_days", &models::ScanPolicy::lookback_days),
//       };
//   };
//
// Presence follows the member type: a std::optional member is optional
// (absent or null = none), any other member is required, unless the field
// says .or_default(value-or-function) (absent = default; null is a type
// error) or .or_default() (absent = a value-initialised member).
// .write_with(fn) passes the member through fn before it is written.
// A record whose Record<T> declares `static constexpr bool sequence_form = true`
// is also read from an array of its members' values in declaration order.
//
// Reading: members in any order, unknown members skipped, a member named
// twice or a missing required member fails, integers must fit their width,
// no number in a string, bool only true/false. From a text, only white space
// may follow the value and errors carry their line and column.
// Writing: compact; write_text / write_value in declaration order,
// write_sorted_value / write_sorted_text with members in byte order of their
// names (as a record comes out after passing through a value tree).

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/value_reader.hpp"
#include "json/writer.hpp"
#include "util/result.hpp"

// The entry points are never inlined, so that a record declared with
// OVT_JSON_DECLARE_* below is compiled only where it is defined.
#define OVT_JSON_ENTRY [[gnu::noinline]]

namespace ovt::json {

template <class T>
struct Record;  // specialised per record type

template <class T>
concept Described = requires {
    Record<T>::name;
    Record<T>::fields;
};

struct NoDefault {};
struct ValueInitDefault {};
struct NoTransform {};

template <class C, class M, class D = NoDefault, class W = NoTransform>
struct Field {
    using class_type = C;
    using member_type = M;
    using default_type = D;
    using transform_type = W;

    std::string_view name;
    M C::*member;
    D dflt{};
    W transform{};

    template <class D2>
    constexpr Field<C, M, D2, W> or_default(D2 d) const {
        return {name, member, d, transform};
    }
    constexpr Field<C, M, ValueInitDefault, W> or_default() const { return {name, member, {}, transform}; }
    template <class W2>
    constexpr Field<C, M, D, W2> write_with(W2 w) const {
        return {name, member, dflt, w};
    }
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member) {
    return {name, member};
}

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class U>
struct is_optional<std::optional<U>> : std::true_type {};

// Adds one path segment in front of the error's path: "global" + "cpu_percent"
// gives "global.cpu_percent"; indexes read "[2]".
inline void prepend_path(ReadError& e, std::string_view segment) {
    if (e.path.empty()) {
        e.path = segment;
    } else if (e.path.front() == '[') {
        e.path.insert(0, segment);
    } else {
        e.path.insert(0, ".");
        e.path.insert(0, segment);
    }
}

inline void prepend_index(ReadError& e, std::size_t index) {
    std::string seg = fmt::format("[{}]", index);
    if (e.path.empty()) e.path = std::move(seg);
    else if (e.path.front() == '[') e.path.insert(0, seg);
    else e.path.insert(0, seg + ".");
}

template <class I>
constexpr std::string_view int_name() {
    if constexpr (std::is_signed_v<I>) {
        if constexpr (sizeof(I) == 1) return "i8";
        else if constexpr (sizeof(I) == 2) return "i16";
        else if constexpr (sizeof(I) == 4) return "i32";
        else return "i64";
    } else {
        if constexpr (sizeof(I) == 1) return "u8";
        else if constexpr (sizeof(I) == 2) return "u16";
        else if constexpr (sizeof(I) == 4) return "u32";
        else return "u64";
    }
}

}  // namespace detail

template <class T, class Enable = void>
struct Codec;

template <>
struct Codec<std::string> {
    template <class Src>
    static bool read(Src& s, std::string& out) {
        if (s.peek() != ValueKind::String) return s.type_error("a string");
        return s.read_string(out);
    }
    static void write(std::string& o, const std::string& v) { append_string(o, v); }
    template <class J>
    static J to_value(const std::string& v) {
        return J(v);
    }
};

template <>
struct Codec<bool> {
    template <class Src>
    static bool read(Src& s, bool& out) {
        if (s.peek() != ValueKind::Bool) return s.type_error("a boolean");
        return s.read_bool(out);
    }
    static void write(std::string& o, bool v) { o += v ? "true" : "false"; }
    template <class J>
    static J to_value(bool v) {
        return J(v);
    }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>>> {
    static constexpr std::string_view expected = detail::int_name<I>();

    template <class Src>
    static bool read(Src& s, I& out) {
        if (s.peek() != ValueKind::Number) return s.type_error(expected);
        Number n;
        if (!s.read_number(n)) return false;
        using L = std::numeric_limits<I>;
        switch (n.type) {
            case Number::Type::Uint:
                if (n.u > static_cast<std::uint64_t>(L::max())) return s.value_error(describe_number(n), expected);
                out = static_cast<I>(n.u);
                return true;
            case Number::Type::Int:
                if constexpr (std::is_unsigned_v<I>) {
                    if (n.i < 0) return s.value_error(describe_number(n), expected);
                    out = 0;  // -0
                    return true;
                } else {
                    if (n.i < static_cast<std::int64_t>(L::min()) || n.i > static_cast<std::int64_t>(L::max()))
                        return s.value_error(describe_number(n), expected);
                    out = static_cast<I>(n.i);
                    return true;
                }
            case Number::Type::Float: return s.invalid_type(describe_number(n), expected);
            case Number::Type::BigInt: break;
        }
        return s.data_error("number out of range");
    }
    static void write(std::string& o, I v) { append_int(o, v); }
    template <class J>
    static J to_value(I v) {
        return J(v);
    }
};

template <>
struct Codec<double> {
    template <class Src>
    static bool read(Src& s, double& out) {
        if (s.peek() != ValueKind::Number) return s.type_error("f64");
        Number n;
        if (!s.read_number(n)) return false;
        if (n.type == Number::Type::BigInt) return s.data_error("number out of range");
        out = n.d;
        return true;
    }
    static void write(std::string& o, double v) { append_float(o, v); }
    template <class J>
    static J to_value(double v) {
        if (!std::isfinite(v)) return J(nullptr);
        return J(v);
    }
};

// Any JSON value, kept as a tree (members in byte order of their keys).
template <>
struct Codec<nlohmann::json> {
    template <class Src>
    static bool read(Src& s, nlohmann::json& out) {
        s.peek();
        return s.parse_value(out);
    }
    static void write(std::string& o, const nlohmann::json& v) { append_compact(o, v); }
    template <class J>
    static J to_value(const nlohmann::json& v) {
        return J(v);
    }
};

template <class U>
struct Codec<std::optional<U>> {
    template <class Src>
    static bool read(Src& s, std::optional<U>& out) {
        if (s.peek() == ValueKind::Null) {
            out.reset();
            return s.read_null();
        }
        out.emplace();
        return Codec<U>::read(s, *out);
    }
    static void write(std::string& o, const std::optional<U>& v) {
        if (v) Codec<U>::write(o, *v);
        else o += "null";
    }
    template <class J>
    static J to_value(const std::optional<U>& v) {
        if (!v) return J(nullptr);
        return Codec<U>::template to_value<J>(*v);
    }
};

template <class U>
struct Codec<std::vector<U>> {
    template <class Src>
    static bool read(Src& s, std::vector<U>& out) {
        if (s.peek() != ValueKind::Array) return s.type_error("a sequence");
        if (!s.begin_array()) return false;
        out.clear();
        for (;;) {
            bool more = false;
            if (!s.next_element(more)) return false;
            if (!more) return true;
            out.emplace_back();
            if (!Codec<U>::read(s, out.back())) {
                detail::prepend_index(s.error(), out.size() - 1);
                return false;
            }
        }
    }
    static void write(std::string& o, const std::vector<U>& v) {
        o += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) o += ',';
            Codec<U>::write(o, v[i]);
        }
        o += ']';
    }
    template <class J>
    static J to_value(const std::vector<U>& v) {
        J arr = J::array();
        arr.template get_ref<typename J::array_t&>().reserve(v.size());
        for (const auto& e : v) arr.push_back(Codec<U>::template to_value<J>(e));
        return arr;
    }
};

template <class U>
struct Codec<std::map<std::string, U>> {
    template <class Src>
    static bool read(Src& s, std::map<std::string, U>& out) {
        if (s.peek() != ValueKind::Object) return s.type_error("a map");
        if (!s.begin_object()) return false;
        out.clear();
        for (;;) {
            std::string_view key;
            bool more = false;
            if (!s.next_key(key, more)) return false;
            if (!more) return true;
            auto [it, inserted] = out.try_emplace(std::string(key));
            if (!inserted) return s.duplicate_field(key);
            if (!Codec<U>::read(s, it->second)) {
                detail::prepend_path(s.error(), it->first);
                return false;
            }
        }
    }
    static void write(std::string& o, const std::map<std::string, U>& v) {
        o += '{';
        bool first = true;
        for (const auto& [k, e] : v) {
            if (!first) o += ',';
            first = false;
            append_string(o, k);
            o += ':';
            Codec<U>::write(o, e);
        }
        o += '}';
    }
    template <class J>
    static J to_value(const std::map<std::string, U>& v) {
        J obj = J::object();
        for (const auto& [k, e] : v) obj[k] = Codec<U>::template to_value<J>(e);
        return obj;
    }
};

template <Described T>
struct Codec<T> {
    static constexpr auto& fields = Record<T>::fields;
    static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
    using Seq = std::make_index_sequence<N>;

    template <class Src>
    static bool read(Src& s, T& out) {
        if constexpr (requires { Record<T>::sequence_form; }) {
            if (s.peek() == ValueKind::Array) return read_sequence(s, out, Seq{});
        }
        if (s.peek() != ValueKind::Object) return s.type_error(Record<T>::name);
        if (!s.begin_object()) return false;
        std::array<bool, N> seen{};
        for (;;) {
            std::string_view key;
            bool more = false;
            if (!s.next_key(key, more)) return false;
            if (!more) break;
            int status = member(s, out, seen, key, Seq{});
            if (status == 0 && !s.skip_value()) return false;  // unknown member
            if (status < 0) return false;
        }
        return finish(s, out, seen, Seq{});
    }

    static void write(std::string& o, const T& v) {
        o += '{';
        write_members(o, v, Seq{});
        o += '}';
    }

    // Members in declaration order (ordered_json) or by name (json).
    template <class J>
    static J to_value(const T& v) {
        J obj = J::object();
        value_members(obj, v, Seq{});
        return obj;
    }

private:
    // The members' values in declaration order: fewer is an invalid length
    // naming the record and its member count, more is an error too.
    template <class Src, std::size_t... I>
    static bool read_sequence(Src& s, T& out, std::index_sequence<I...>) {
        if (!s.begin_array()) return false;
        if (!(sequence_element<I>(s, out) && ...)) return false;
        bool more = false;
        if (!s.next_element(more)) return false;
        return !more || s.data_error("trailing characters");
    }

    template <std::size_t I, class Src>
    static bool sequence_element(Src& s, T& out) {
        bool more = false;
        if (!s.next_element(more)) return false;
        if (!more)
            return s.data_error(
                fmt::format("invalid length {}, expected {} with {} element{}", I, Record<T>::name, N, N == 1 ? "" : "s"));
        const auto& f = std::get<I>(fields);
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        if (!Codec<M>::read(s, out.*(f.member))) {
            detail::prepend_index(s.error(), I);
            return false;
        }
        return true;
    }

    // 1 = read, 0 = not a field of the record, -1 = failed.
    template <class Src, std::size_t... I>
    static int member(Src& s, T& out, std::array<bool, N>& seen, std::string_view key, std::index_sequence<I...>) {
        int status = 0;
        (void)((key == std::get<I>(fields).name ? (status = read_field<I>(s, out, seen), true) : false) || ...);
        return status;
    }

    template <std::size_t I, class Src>
    static int read_field(Src& s, T& out, std::array<bool, N>& seen) {
        const auto& f = std::get<I>(fields);
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        if (seen[I]) {
            s.duplicate_field(f.name);
            return -1;
        }
        seen[I] = true;
        if (!Codec<M>::read(s, out.*(f.member))) {
            detail::prepend_path(s.error(), f.name);
            return -1;
        }
        return 1;
    }

    template <class Src, std::size_t... I>
    static bool finish(Src& s, T& out, const std::array<bool, N>& seen, std::index_sequence<I...>) {
        return (absent<I>(s, out, seen[I]) && ...);
    }

    template <std::size_t I, class Src>
    static bool absent(Src& s, T& out, bool seen) {
        if (seen) return true;
        const auto& f = std::get<I>(fields);
        using F = std::remove_cvref_t<decltype(f)>;
        using M = typename F::member_type;
        using D = typename F::default_type;
        auto& target = out.*(f.member);
        if constexpr (std::is_same_v<D, ValueInitDefault>) {
            target = M{};
            return true;
        } else if constexpr (!std::is_same_v<D, NoDefault>) {
            if constexpr (std::is_invocable_v<const D&>) target = f.dflt();
            else target = M(f.dflt);
            return true;
        } else if constexpr (detail::is_optional<M>::value) {
            target.reset();
            return true;
        } else {
            return s.missing_field(f.name);
        }
    }

    template <class F>
    static decltype(auto) outgoing(const F& f, const T& v) {
        if constexpr (std::is_same_v<typename F::transform_type, NoTransform>) {
            return (v.*(f.member));
        } else {
            return typename F::member_type(f.transform(v.*(f.member)));
        }
    }

    template <std::size_t... I>
    static void write_members(std::string& o, const T& v, std::index_sequence<I...>) {
        (write_member<I>(o, v), ...);
    }

    template <std::size_t I>
    static void write_member(std::string& o, const T& v) {
        const auto& f = std::get<I>(fields);
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        if constexpr (I > 0) o += ',';
        append_string(o, f.name);
        o += ':';
        Codec<M>::write(o, outgoing(f, v));
    }

    template <class J, std::size_t... I>
    static void value_members(J& obj, const T& v, std::index_sequence<I...>) {
        (value_member<I>(obj, v), ...);
    }

    template <std::size_t I, class J>
    static void value_member(J& obj, const T& v) {
        const auto& f = std::get<I>(fields);
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        obj[std::string(f.name)] = Codec<M>::template to_value<J>(outgoing(f, v));
    }
};

// ---- reading ----

template <class T>
OVT_JSON_ENTRY std::expected<T, ReadError> read_text_detailed(std::string_view text) {
    TextReader r(text);
    T out{};
    if (!Codec<T>::read(r, out) || !r.finish()) return std::unexpected(std::move(r.error()));
    return out;
}

// Errors: "{message} at line {} column {}".
template <class T>
OVT_JSON_ENTRY Result<T> read_text(std::string_view text) {
    auto r = read_text_detailed<T>(text);
    if (!r) return fail(r.error().text());
    return std::move(*r);
}

template <class T, class J>
std::expected<T, ReadError> read_value_detailed(const J& value) {
    ValueReader<J> r(value);
    T out{};
    if (!Codec<T>::read(r, out)) return std::unexpected(std::move(r.error()));
    return out;
}

template <class T>
OVT_JSON_ENTRY Result<T> read_value(const nlohmann::json& value) {
    auto r = read_value_detailed<T>(value);
    if (!r) return fail(std::move(r.error().message));
    return std::move(*r);
}

template <class T>
OVT_JSON_ENTRY Result<T> read_value(const nlohmann::ordered_json& value) {
    auto r = read_value_detailed<T>(value);
    if (!r) return fail(std::move(r.error().message));
    return std::move(*r);
}

// ---- writing ----

template <class T>
OVT_JSON_ENTRY void append_text(std::string& out, const T& v) {
    Codec<T>::write(out, v);
}

// Compact text, members in declaration order.
template <class T>
OVT_JSON_ENTRY std::string write_text(const T& v) {
    std::string out;
    Codec<T>::write(out, v);
    return out;
}

// Value tree, members in declaration order.
template <class T>
OVT_JSON_ENTRY nlohmann::ordered_json write_value(const T& v) {
    return Codec<T>::template to_value<nlohmann::ordered_json>(v);
}

// Value tree, members in byte order of their names.
template <class T>
OVT_JSON_ENTRY nlohmann::json write_sorted_value(const T& v) {
    return Codec<T>::template to_value<nlohmann::json>(v);
}

// Compact text, members in byte order of their names.
template <class T>
OVT_JSON_ENTRY std::string write_sorted_text(const T& v) {
    return dump_compact(write_sorted_value(v));
}

}  // namespace ovt::json

// A record's JSON forms (of the record and of a list of it) are compiled once:
// OVT_JSON_DECLARE_* after its json::Record<T> in the header, OVT_JSON_DEFINE_*
// in one source file. Both stand inside namespace ovt; the _READ forms are for
// records read and written, the _WRITE forms for records only written.
#define OVT_JSON_WRITE_FORMS_(prefix, T)                                             \
    prefix template void json::append_text<T>(std::string&, const T&);              \
    prefix template std::string json::write_text<T>(const T&);                      \
    prefix template nlohmann::ordered_json json::write_value<T>(const T&);          \
    prefix template nlohmann::json json::write_sorted_value<T>(const T&);           \
    prefix template std::string json::write_sorted_text<T>(const T&);

#define OVT_JSON_READ_FORMS_(prefix, T)                                                         \
    prefix template Result<T> json::read_text<T>(std::string_view);                            \
    prefix template std::expected<T, json::ReadError> json::read_text_detailed<T>(std::string_view); \
    prefix template Result<T> json::read_value<T>(const nlohmann::json&);                      \
    prefix template Result<T> json::read_value<T>(const nlohmann::ordered_json&);

#define OVT_JSON_DECLARE_WRITE(T)          \
    OVT_JSON_WRITE_FORMS_(extern, T)       \
    OVT_JSON_WRITE_FORMS_(extern, std::vector<T>)
#define OVT_JSON_DEFINE_WRITE(T)  \
    OVT_JSON_WRITE_FORMS_(, T)    \
    OVT_JSON_WRITE_FORMS_(, std::vector<T>)
#define OVT_JSON_DECLARE_READ(T)                 \
    OVT_JSON_DECLARE_WRITE(T)                    \
    OVT_JSON_READ_FORMS_(extern, T)              \
    OVT_JSON_READ_FORMS_(extern, std::vector<T>)
#define OVT_JSON_DEFINE_READ(T)          \
    OVT_JSON_DEFINE_WRITE(T)             \
    OVT_JSON_READ_FORMS_(, T)            \
    OVT_JSON_READ_FORMS_(, std::vector<T>)
