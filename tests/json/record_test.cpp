/*
 * Tests the record layer that maps JSON to C++ structs and back. Each `json::Record`
 * specialization gives a type name for error text and a tuple of fields, and each field has a
 * member pointer and optional modifiers (`or_default`, `write_with`). Reads come in three forms:
 * from text with line and column in the message (`read_text`), from text with error kind and value
 * path (`read_text_detailed`), and from an already parsed tree with no position (`read_value`).
 * Writes produce compact text either in field declaration order or with every object sorted by
 * name. Expected error strings are compared exactly, positions included.
 */
#include "json/record.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ovt::json_test {

// Every member is `or_default`, so each case can give a single member and leave the others at
// zero.
struct Limits {
    std::int32_t i32 = 0;
    std::uint32_t u32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    std::uint16_t u16 = 0;
};

// `key` has no default, so it must be present; `value` is optional, so it may be absent or null
// and then reads as nullopt.
struct Tag {
    std::string key;
    std::optional<std::string> value;
};

// Handed to `or_default` as a function; an Item read without `kind` gets "plain".
inline std::string default_kind() { return "plain"; }
// Used as the write transform of `cost`, so NaN and infinities are written as 0.0 and finite
// values pass through unchanged.
inline double finite_or_zero(const double& v) { return std::isfinite(v) ? v : 0.0; }

// Mixes the presence rules: `id`, `cost` and `active` have no default and are required, `count` is
// optional, and the rest fall back to defaults when absent.
struct Item {
    std::string id;
    double cost = 0.0;
    bool active = false;
    std::optional<std::int64_t> count;
    std::string kind;
    std::string note;
    std::vector<Tag> tags;
    std::map<std::string, std::int32_t> weights;
    // Holds any JSON value unchanged; when absent it stays a null value.
    nlohmann::json extra;
    double score = 0.0;
};

}  // namespace ovt::json_test

namespace ovt {

template <>
struct json::Record<json_test::Limits> {
    using T = json_test::Limits;
    // Appears in type errors at the top level, such as "expected struct Limits".
    static constexpr std::string_view name = "struct Limits";
    static constexpr auto fields = std::tuple{
        json::field("i32", &T::i32).or_default(), json::field("u32", &T::u32).or_default(),
        json::field("i64", &T::i64).or_default(), json::field("u64", &T::u64).or_default(),
        json::field("u16", &T::u16).or_default(),
    };
};

template <>
struct json::Record<json_test::Tag> {
    static constexpr std::string_view name = "struct Tag";
    static constexpr auto fields = std::tuple{
        json::field("key", &json_test::Tag::key),
        json::field("value", &json_test::Tag::value),
    };
};

template <>
struct json::Record<json_test::Item> {
    using T = json_test::Item;
    // The tuple order is the order used by `write_text`, and each field name is the JSON member
    // name.
    static constexpr std::string_view name = "struct Item";
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id),
        json::field("cost", &T::cost).write_with(&json_test::finite_or_zero),
        json::field("active", &T::active),
        json::field("count", &T::count),
        json::field("kind", &T::kind).or_default(&json_test::default_kind),
        json::field("note", &T::note).or_default(""),
        json::field("tags", &T::tags).or_default(),
        json::field("weights", &T::weights).or_default(),
        json::field("extra", &T::extra).or_default(),
        json::field("score", &T::score).or_default(0.5),
    };
};

namespace json_test {
namespace {

// Gives only the three required fields, so every other field takes its absence rule.
constexpr const char* kMinimal = R"({"id":"a","cost":1,"active":true})";

TEST(RecordRead, AppliesPresenceRules) {
    auto r = json::read_text<Item>(kMinimal);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->cost, 1.0);
    EXPECT_EQ(r->count, std::nullopt);
    EXPECT_EQ(r->kind, "plain");
    EXPECT_EQ(r->note, "");
    EXPECT_TRUE(r->tags.empty());
    EXPECT_TRUE(r->extra.is_null());
    EXPECT_EQ(r->score, 0.5);

    // An explicit null is accepted for the optional `count`, but a given `kind` replaces the
    // default.
    auto n = json::read_text<Item>(R"({"count":null,"id":"a","cost":1.5,"active":false,"kind":"k","extra":{"x":[1]}})");
    ASSERT_TRUE(n.has_value()) << n.error();
    EXPECT_EQ(n->count, std::nullopt);
    EXPECT_EQ(n->kind, "k");
    EXPECT_EQ(n->extra, nlohmann::json::parse(R"({"x":[1]})"));
}

TEST(RecordRead, RefusesWhatDoesNotFit) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"cost":1,"active":true})", "missing field `id` at line 1 column 24"},
        {R"({"active":true})", "missing field `id` at line 1 column 15"},
        {R"({"id":"a","active":true})", "missing field `cost` at line 1 column 24"},
        {R"({"id":"a","cost":1,"active":true,"id":"b"})", "duplicate field `id` at line 1 column 34"},
        {R"({"id":null,"cost":1,"active":true})", "invalid type: null, expected a string at line 1 column 7"},
        {R"({"id":"a","cost":"12.5","active":true})", "invalid type: string \"12.5\", expected f64 at line 1 column 18"},
        {R"({"id":"a","cost":1,"active":1})", "invalid type: integer `1`, expected a boolean at line 1 column 29"},
        {R"({"id":"a","cost":1,"active":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 29"},
        {R"({"id":"a","cost":1,"active":true,"count":7.0})", "invalid type: floating point `7.0`, expected i64 at line 1 column 42"},
        {R"({"id":"a","cost":1,"active":true,"count":"7"})", "invalid type: string \"7\", expected i64 at line 1 column 42"},
        {R"({"id":"a","cost":1,"active":true,"kind":null})", "invalid type: null, expected a string at line 1 column 41"},
        {R"({"id":"a","cost":1,"active":true,"tags":{}})", "invalid type: map, expected a sequence at line 1 column 41"},
        {R"({"id":"a","cost":1,"active":true,"tags":[{"value":"v"}]})", "missing field `key` at line 1 column 54"},
        {R"({"id":"a","cost":1,"active":true,"weights":{"x":1,"x":2}})", "duplicate field `x` at line 1 column 51"},
        {R"({"id":"a","cost":1,"active":true,"extra":{"x":1,"x":2}})", "duplicate field `x` at line 1 column 49"},
        {R"([])", "invalid type: sequence, expected struct Item at line 1 column 1"},
        {R"("x")", "invalid type: string \"x\", expected struct Item at line 1 column 1"},
        {R"({"id":"a","cost":1,"active":true} ,)", "trailing characters at line 1 column 35"},
        {"{\"id\":\"a\",\n\"cost\":[1],\"active\":true}", "invalid type: sequence, expected f64 at line 2 column 8"},
    };
    // Failure is asserted before `error()` is read, so a case that unexpectedly succeeds stops
    // here.
    for (const auto& c : cases) {
        auto r = json::read_text<Item>(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

// Unknown names are skipped whatever they hold: nested duplicates, a repeated name, a name
// differing only in case ("Id"), and numbers beyond 64-bit integers or beyond the range of a
// double.
TEST(RecordRead, IgnoresUnknownMembersWhateverTheyHold) {
    // An unknown member may repeat and may hold any well-formed value...
    auto ok = json::read_text<Item>(
        R"({"zz":{"dup":1,"dup":[1,{"a":null}]},"id":"a","Id":5,"cost":2,"zz":"again","active":true,)"
        R"("big":123456789012345678901234567890,"huge":1e999999})");
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->id, "a");
    // ...but it must still be well-formed.
    auto bad = json::read_text<Item>(R"({"zz":[1,],"id":"a","cost":2,"active":true})");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "trailing comma at line 1 column 10");
}

// Each width is tested at its bounds and one past them. `-0` is accepted as an unsigned zero, but
// `1e2` is refused for u16 even though 100 fits, because exponent form is not an integer.
TEST(RecordRead, IntegerFieldsTakeOnlyIntegersThatFitTheirWidth) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {R"({"i32":2147483647})", true},
        {R"({"i32":-2147483648})", true},
        {R"({"i32":2147483648})", false},
        {R"({"i32":-2147483649})", false},
        {R"({"u32":4294967295})", true},
        {R"({"u32":4294967296})", false},
        {R"({"u32":-1})", false},
        {R"({"i64":9223372036854775807})", true},
        {R"({"i64":-9223372036854775808})", true},
        {R"({"i64":9223372036854775808})", false},
        {R"({"u64":18446744073709551615})", true},
        {R"({"u64":18446744073709551616})", false},
        {R"({"u64":-0})", true},
        {R"({"u16":65535})", true},
        {R"({"u16":65536})", false},
        {R"({"u16":1e2})", false},
        {R"({"i64":1.5})", false},
    };
    for (const auto& c : cases) {
        auto r = json::read_text<Limits>(c.text);
        // The error text is appended only on failure, since `r.error()` is valid only then.
        EXPECT_EQ(r.has_value(), c.ok) << c.text << (r ? "" : ": " + r.error());
        // The same text is also read as a tree, which must give the same verdict; texts that
        // `parse_strict` cannot parse are skipped.
        auto v = json::parse_strict(c.text);
        if (v) {
            EXPECT_EQ(json::read_value<Limits>(*v).has_value(), c.ok) << c.text;
        }
    }
    // A well-formed integer that does not fit the field gives "invalid value" at the number's
    // first character (column 8, after `{"u16":`).
    EXPECT_EQ(json::read_text<Limits>(R"({"u16":65536})").error(),
              "invalid value: integer `65536`, expected u16 at line 1 column 8");
    EXPECT_EQ(json::read_text<Limits>(R"({"u64":-1})").error(),
              "invalid value: integer `-1`, expected u64 at line 1 column 8");
    // A number beyond any 64-bit integer fails while parsing, so the message is about the number
    // itself and not the field type.
    EXPECT_EQ(json::read_text<Limits>(R"({"u64":18446744073709551616})").error(),
              "number out of range at line 1 column 8");
    auto big = json::read_text<Limits>(R"({"u64":18446744073709551615,"i64":-9223372036854775808})");
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->u64, UINT64_MAX);
    EXPECT_EQ(big->i64, INT64_MIN);
}

// Paths join member names with dots and array elements with [index]. A field missing inside an
// element is reported at the element (`tags[1]`), and a field missing from the top object has an
// empty path.
TEST(RecordRead, ErrorsNameThePathInsideTheValue) {
    const struct {
        const char* text;
        const char* path;
    } cases[] = {
        {R"({"id":"a","cost":1,"active":true,"tags":[{"key":"k"},{"key":3}]})", "tags[1].key"},
        {R"({"id":"a","cost":1,"active":true,"tags":[{"key":"k"},{}]})", "tags[1]"},
        {R"({"id":"a","cost":1,"active":true,"weights":{"w":true}})", "weights.w"},
        {R"({"id":"a","cost":1,"active":true,"count":-1.5})", "count"},
        {R"({"cost":1,"active":true})", ""},
    };
    for (const auto& c : cases) {
        auto r = json::read_text_detailed<Item>(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().kind, json::ErrorKind::Data);
        EXPECT_EQ(r.error().path, c.path) << c.text;
    }
    // Truncated text is a Syntax error, yet the path still records how far the reader had gone
    // into the value. `text_with_path` puts the path and ": " before the message.
    auto syntax = json::read_text_detailed<Item>(R"({"id":"a","cost":1,"tags":[{"key":"k",)");
    ASSERT_FALSE(syntax.has_value());
    EXPECT_EQ(syntax.error().kind, json::ErrorKind::Syntax);
    EXPECT_EQ(syntax.error().text_with_path(), "tags[0]: EOF while parsing an object at line 1 column 39");
    // A misspelt literal where another type is expected is bad JSON, not a wrong type.
    for (const char* text : {R"({"id":tru,"cost":1})", R"({"id":nul,"cost":1})", R"({"id":"a","cost":fals})"}) {
        auto r = json::read_text_detailed<Item>(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().kind, json::ErrorKind::Syntax) << text;
    }
}

TEST(RecordRead, TheRecordsOwnObjectCountsTowardsTheDepthLimit) {
    // Wraps `levels` nested arrays in the record's own object. `kDepthBudget - 2` arrays pass, and
    // one more array exceeds the limit.
    auto with_extra = [](int levels) {
        return std::string(R"({"id":"a","cost":1,"active":true,"extra":)") + std::string(levels, '[') +
               std::string(levels, ']') + "}";
    };
    EXPECT_TRUE(json::read_text<Item>(with_extra(json::kDepthBudget - 2)).has_value());
    auto deep = json::read_text_detailed<Item>(with_extra(json::kDepthBudget - 1));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().kind, json::ErrorKind::Syntax);
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
    EXPECT_EQ(deep.error().path, "extra");
    // Skipped members are held to the same limit.
    std::string skipped = std::string(R"({"zz":)") + std::string(json::kDepthBudget, '[');
    EXPECT_EQ(json::read_text<Item>(skipped).error(), "recursion limit exceeded at line 1 column 133");
}

// A tree gives the same messages as text but without " at line … column …".
TEST(RecordRead, FromValueTreeByTheSameRulesWithoutPositions) {
    auto tree = nlohmann::json::parse(R"({"id":"a","cost":3,"active":true,"tags":[{"key":"k","value":null}]})");
    auto r = json::read_value<Item>(tree);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->cost, 3.0);
    ASSERT_EQ(r->tags.size(), 1u);
    EXPECT_EQ(r->tags[0].value, std::nullopt);

    // The tree is edited step by step so that each step exposes the next error: first the tag key,
    // then the float count, and finally the missing `id` once the other faults are erased.
    tree["tags"][0]["key"] = 1;
    EXPECT_EQ(json::read_value<Item>(tree).error(), "invalid type: integer `1`, expected a string");
    tree.erase("tags");
    tree["count"] = 2.0;
    EXPECT_EQ(json::read_value<Item>(tree).error(), "invalid type: floating point `2.0`, expected i64");
    tree.erase("id");
    tree.erase("count");
    EXPECT_EQ(json::read_value<Item>(tree).error(), "missing field `id`");
    EXPECT_EQ(json::read_value<Item>(nlohmann::json(nullptr)).error(), "invalid type: null, expected struct Item");

    // An `ordered_json` tree is accepted too, and its member order does not matter.
    nlohmann::ordered_json o = {{"active", false}, {"cost", -1}, {"id", "o"}};
    auto fo = json::read_value<Item>(o);
    ASSERT_TRUE(fo.has_value()) << fo.error();
    EXPECT_EQ(fo->cost, -1.0);
}

TEST(RecordRead, ListsFailAsAWholeAndOnlyWhiteSpaceMayFollow) {
    EXPECT_TRUE(json::read_text<std::vector<Tag>>("[]")->empty());
    EXPECT_TRUE(json::read_text<std::vector<Tag>>(" [] \n\t\r\n")->empty());
    EXPECT_FALSE(json::read_text<std::vector<Tag>>("[]x").has_value());
    EXPECT_FALSE(json::read_text<std::vector<Tag>>("[] []").has_value());
    // One bad element fails the whole list. The third element's closing brace is character 38,
    // where the missing `key` is reported.
    auto r = json::read_text<std::vector<Tag>>(R"([{"key":"a"},{"key":"b"},{"value":"c"}])");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "missing field `key` at line 1 column 38");
    EXPECT_EQ(json::read_text<std::vector<std::string>>("null").error(),
              "invalid type: null, expected a sequence at line 1 column 1");
}

TEST(RecordRead, PlainTypesAtTheTop) {
    EXPECT_EQ(*json::read_text<std::string>(R"("a\u00e9")"), "aé");
    EXPECT_EQ(*json::read_text<double>("12"), 12.0);
    EXPECT_EQ(*json::read_text<bool>(" false "), false);
    EXPECT_EQ(*json::read_text<std::optional<std::int32_t>>("null"), std::nullopt);
    EXPECT_EQ(*json::read_text<std::optional<std::int32_t>>("-4"), -4);
    auto m = json::read_text<std::map<std::string, std::uint32_t>>(R"({"b":2,"a":1})");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->at("a"), 1u);
    // A whole tree keeps its float form, so 1.0 is dumped as "1.0" and not "1".
    EXPECT_EQ(json::read_text<nlohmann::json>(R"({"b":[1.0]})")->dump(), R"({"b":[1.0]})");
}

// The `id` contains a quote to exercise escaping. Tags are listed out of name order to show that
// arrays keep their order. `weights` and `extra` are inserted in non-sorted order, but `std::map`
// and `nlohmann::json` hold their keys sorted. A NaN `score` is written as null.
Item sample() {
    Item it;
    it.id = "i\"1";
    it.cost = 12.0;
    it.active = true;
    it.count = std::nullopt;
    it.kind = "plain";
    it.tags = {{"z", "v"}, {"a", std::nullopt}};
    it.weights = {{"b", 2}, {"a", -1}};
    it.extra = nlohmann::json::parse(R"({"y":1,"x":[0.5,2.0]})");
    it.score = std::nan("");
    return it;
}

// Text written directly and text from the written tree must match. This shows `cost` 12 as "12.0",
// nullopt and NaN as null, the defaulted `note` written as "", and the sorted order of the map
// containers.
TEST(RecordWrite, DeclarationOrderCompactWithNullsAndFloatForms) {
    const std::string expected =
        R"({"id":"i\"1","cost":12.0,"active":true,"count":null,"kind":"plain","note":"",)"
        R"("tags":[{"key":"z","value":"v"},{"key":"a","value":null}],"weights":{"a":-1,"b":2},)"
        R"("extra":{"x":[0.5,2.0],"y":1},"score":null})";
    EXPECT_EQ(json::write_text(sample()), expected);
    EXPECT_EQ(json::dump_compact(json::write_value(sample())), expected);
}

// Only object members are reordered; the `tags` array keeps z before a.
TEST(RecordWrite, SortedFormOrdersEveryObjectByName) {
    const std::string expected =
        R"({"active":true,"cost":12.0,"count":null,"extra":{"x":[0.5,2.0],"y":1},"id":"i\"1","kind":"plain",)"
        R"("note":"","score":null,"tags":[{"key":"z","value":"v"},{"key":"a","value":null}],"weights":{"a":-1,"b":2}})";
    EXPECT_EQ(json::write_sorted_text(sample()), expected);
    EXPECT_EQ(json::dump_compact(json::write_sorted_value(sample())), expected);
}

// The transform changes only the output, and the member itself stays infinite.
TEST(RecordWrite, WriteWithTransformsOnlyTheWrittenValue) {
    Item it = sample();
    it.cost = std::numeric_limits<double>::infinity();
    EXPECT_NE(json::write_text(it).find(R"("cost":0.0,)"), std::string::npos);
    EXPECT_EQ(json::write_value(it)["cost"], 0.0);
    EXPECT_TRUE(std::isinf(it.cost));
}

TEST(RecordWrite, RoundTripsThroughText) {
    // Item has no equality, so round trips are checked by writing the result again. `score` is
    // made finite because NaN would be written as null.
    Item it = sample();
    it.score = 0.1;
    it.count = -3;
    auto back = json::read_text<Item>(json::write_text(it));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(json::write_text(*back), json::write_text(it));
    auto sorted_back = json::read_text<Item>(json::write_sorted_text(it));
    ASSERT_TRUE(sorted_back.has_value());
    EXPECT_EQ(json::write_text(*sorted_back), json::write_text(it));
}

}  // namespace
}  // namespace json_test
}  // namespace ovt
