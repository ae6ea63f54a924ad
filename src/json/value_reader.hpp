/*
 * Walks an nlohmann value tree with the pull interface of a streaming reader. peek reports the
 * kind of the current value and the read_* methods take it. begin_object or begin_array, followed
 * by repeated next_key or next_element calls, descends into a container. cur_ is the value under
 * the cursor, and stack_ holds one frame per open container with the iterator of its next child; a
 * frame is popped when that iterator reaches the end. Every read and step returns true; only the
 * error methods return false, after storing the ReadError that error() hands out.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/error.hpp"
#include "json/reader.hpp"

namespace ovt::json {

// Pull reader over a parsed value tree, with the interface of TextReader, so
// the typed readers read a tree and a text by the same rules. Errors carry no
// position.
template <class J>
class ValueReader {
public:
    // Only a pointer to root is kept, so the tree must outlive the reader.
    explicit ValueReader(const J& root) : cur_(&root) {}

    static constexpr bool has_positions = false;

    // All three nlohmann number kinds map to Number; binary and discarded values fall to Invalid.
    ValueKind peek() const {
        switch (cur_->type()) {
            case nlohmann::json::value_t::null: return ValueKind::Null;
            case nlohmann::json::value_t::boolean: return ValueKind::Bool;
            case nlohmann::json::value_t::number_integer:
            case nlohmann::json::value_t::number_unsigned:
            case nlohmann::json::value_t::number_float: return ValueKind::Number;
            case nlohmann::json::value_t::string: return ValueKind::String;
            case nlohmann::json::value_t::array: return ValueKind::Array;
            case nlohmann::json::value_t::object: return ValueKind::Object;
            default: return ValueKind::Invalid;
        }
    }

    bool read_null() { return true; }
    // The caller is expected to have checked peek first, since get<bool> on another kind throws
    // nlohmann's type_error rather than returning false.
    bool read_bool(bool& out) {
        out = cur_->template get<bool>();
        return true;
    }
    bool read_string(std::string& out) {
        out = cur_->template get_ref<const std::string&>();
        return true;
    }
    // A non-negative integer is reported as Uint with i, u and d all set: 5 gives i=5, u=5, d=5.0.
    // A negative one stays Int with u untouched: -3 gives i=-3, d=-3.0. A float sets only d.
    bool read_number(Number& out) {
        switch (cur_->type()) {
            case nlohmann::json::value_t::number_integer:
                out.i = cur_->template get<std::int64_t>();
                if (out.i >= 0) {
                    out.type = Number::Type::Uint;
                    out.u = static_cast<std::uint64_t>(out.i);
                } else {
                    out.type = Number::Type::Int;
                }
                out.d = static_cast<double>(out.i);
                break;
            case nlohmann::json::value_t::number_unsigned:
                out.type = Number::Type::Uint;
                out.u = cur_->template get<std::uint64_t>();
                out.d = static_cast<double>(out.u);
                break;
            default:
                out.type = Number::Type::Float;
                out.d = cur_->template get<double>();
        }
        return true;
    }

    // Objects and arrays share one frame type, because a const_iterator over either kind visits
    // its children in order.
    bool begin_object() {
        stack_.push_back({cur_, cur_->begin()});
        return true;
    }
    // Moves cur_ onto the next member's value before the caller reads it. Once the members run
    // out, the frame is popped and more becomes false, but cur_ is not moved back to the
    // container.
    bool next_key(std::string_view& key, bool& more) {
        auto& f = stack_.back();
        if (f.it == f.container->end()) {
            stack_.pop_back();
            more = false;
            return true;
        }
        key = f.it.key();
        cur_ = &f.it.value();
        ++f.it;
        more = true;
        return true;
    }
    bool begin_array() { return begin_object(); }
    bool next_element(bool& more) {
        auto& f = stack_.back();
        if (f.it == f.container->end()) {
            stack_.pop_back();
            more = false;
            return true;
        }
        // For arrays the iterator dereferences straight to the element, whereas objects use
        // it.value().
        cur_ = &*f.it;
        ++f.it;
        more = true;
        return true;
    }

    // No work is needed, because the next next_key or next_element call moves cur_ past the value
    // regardless.
    bool skip_value() { return true; }
    bool parse_value(nlohmann::json& out) {
        out = *cur_;
        return true;
    }
    bool finish() { return true; }

    // The found kind is described from the current value itself, while invalid_type takes it from
    // the caller.
    bool type_error(std::string_view expected) {
        return data_error(fmt::format("invalid type: {}, expected {}", describe_value(*cur_), expected));
    }
    bool invalid_type(std::string_view found, std::string_view expected) {
        return data_error(fmt::format("invalid type: {}, expected {}", found, expected));
    }
    bool value_error(std::string_view unexpected, std::string_view expected) {
        return data_error(fmt::format("invalid value: {}, expected {}", unexpected, expected));
    }
    bool data_error(std::string message) {
        // The position fields are left empty and zero, matching has_positions being false.
        error_ = ReadError{ErrorKind::Data, std::move(message), {}, 0, 0};
        return false;
    }
    bool duplicate_field(std::string_view name) { return data_error(fmt::format("duplicate field `{}`", name)); }
    bool missing_field(std::string_view name) { return data_error(fmt::format("missing field `{}`", name)); }

    ReadError& error() { return error_; }

private:
    // container is kept so that the iterator can be compared against its end().
    struct Frame {
        const J* container;
        typename J::const_iterator it;
    };
    const J* cur_;
    std::vector<Frame> stack_;
    ReadError error_;
};

}  // namespace ovt::json
