#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

// Small readers over AWS XML replies. Element names are matched without their
// namespace prefix; a missing element reads as empty.
namespace ovt::aws::xml {

std::string_view local_name(const pugi::xml_node& node);
// The first child element with that local name (a null node when none).
pugi::xml_node child(const pugi::xml_node& parent, std::string_view name);
// Every child element with that local name, in document order.
std::vector<pugi::xml_node> children(const pugi::xml_node& parent, std::string_view name);
// Follows a path of child names: path(node, {"instanceState", "name"}).
pugi::xml_node path(const pugi::xml_node& node, std::initializer_list<std::string_view> names);

// Text of a child element; empty when absent.
std::string text(const pugi::xml_node& parent, std::string_view name);
// Text of a child element; absent when the element is absent.
std::optional<std::string> opt_text(const pugi::xml_node& parent, std::string_view name);
std::optional<long long> opt_int(const pugi::xml_node& parent, std::string_view name);
std::optional<double> opt_double(const pugi::xml_node& parent, std::string_view name);

// The entries of a list element: the "item" children of EC2 sets, the "member"
// children of query lists, or any element children otherwise.
std::vector<pugi::xml_node> items(const pugi::xml_node& list);

// Key/value pairs of an EC2 tag set (<tagSet><item><key/><value/></item>) or a
// query tag list (<Tags><member><Key/><Value/></member>). Absent parts stay absent.
struct Tag {
    std::optional<std::string> key;
    std::optional<std::string> value;
};
std::vector<Tag> tags(const pugi::xml_node& list);

}  // namespace ovt::aws::xml
