/*
 * Reads AWS XML replies through pugixml, matching elements on the part of their name after the
 * first colon, so a prefixed "ec2:item" and a plain "item" answer the same query. child and
 * children look only at direct element children, and path chains child calls, ending in a null
 * node at the first missing step. The text readers all build on opt_text, which keeps an absent
 * element apart from an empty one. opt_int accepts only whole base-10 text, and opt_double hands
 * the text to num::parse_double. items and tags take every element child of a list node, whatever
 * its name.
 */
#include "aws/xml.hpp"

#include <charconv>

#include "util/numbers.hpp"

namespace ovt::aws::xml {

std::string_view local_name(const pugi::xml_node& node) {
    std::string_view name = node.name();
    // Only the text up to the first colon is dropped, so "a:b:c" gives "b:c"; a name with no colon
    // comes back whole.
    if (const auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    return name;
}

pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
    // A null parent gives a null node, so path and the text readers can pass through missing
    // elements without checks of their own.
    if (!parent) return {};
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local_name(c) == name) return c;
    return {};
}

std::vector<pugi::xml_node> children(const pugi::xml_node& parent, std::string_view name) {
    std::vector<pugi::xml_node> out;
    if (!parent) return out;
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local_name(c) == name) out.push_back(c);
    return out;
}

pugi::xml_node path(const pugi::xml_node& node, std::initializer_list<std::string_view> names) {
    pugi::xml_node cur = node;
    for (auto n : names) {
        // Once a step is missing the walk stops; for example, path(n, {"a", "b"}) with no "a"
        // child gives a null node.
        cur = child(cur, n);
        if (!cur) return {};
    }
    return cur;
}

std::optional<std::string> opt_text(const pugi::xml_node& parent, std::string_view name) {
    const pugi::xml_node c = child(parent, name);
    if (!c) return std::nullopt;
    // An element with no text reads as an empty string, while a missing element reads as nullopt.
    return std::string(c.text().get());
}

std::string text(const pugi::xml_node& parent, std::string_view name) { return opt_text(parent, name).value_or(""); }

std::optional<long long> opt_int(const pugi::xml_node& parent, std::string_view name) {
    const auto t = opt_text(parent, name);
    if (!t) return std::nullopt;
    long long v = 0;
    const char* b = t->data();
    const char* e = b + t->size();
    // from_chars takes base 10 with an optional leading minus only, so "+5" and " 5" do not parse.
    auto [p, ec] = std::from_chars(b, e, v);
    // A parse error, a value outside long long, or any trailing characters (for example "42abc")
    // all give nullopt instead of a partial number.
    if (ec != std::errc() || p != e) return std::nullopt;
    return v;
}

std::optional<double> opt_double(const pugi::xml_node& parent, std::string_view name) {
    const auto t = opt_text(parent, name);
    if (!t) return std::nullopt;
    return num::parse_double(*t);
}

std::vector<pugi::xml_node> items(const pugi::xml_node& list) {
    std::vector<pugi::xml_node> out;
    if (!list) return out;
    // Every element child counts as an entry, whatever its name; text and comment nodes are
    // skipped.
    for (pugi::xml_node c = list.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) out.push_back(c);
    return out;
}

std::vector<Tag> tags(const pugi::xml_node& list) {
    std::vector<Tag> out;
    for (const auto& item : items(list)) {
        Tag t;
        // The lowercase spelling is tried first, then the capitalised one; key and value fall back
        // separately, so an item that mixes the two spellings still yields both.
        t.key = opt_text(item, "key");
        if (!t.key) t.key = opt_text(item, "Key");
        t.value = opt_text(item, "value");
        if (!t.value) t.value = opt_text(item, "Value");
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace ovt::aws::xml
