#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/runtime_helpers.hpp"

namespace ovt {
namespace {

using namespace runtime_helpers;
using Strings = std::vector<std::string>;

TEST(ChannelTriggerMode, ForStorage) {
    EXPECT_EQ(normalize_channel_trigger_mode_for_storage(std::nullopt), Result<std::string>("scan_complete"));
    const std::pair<std::string, std::string> accepted[] = {
        {"", "scan_complete"},           {" \u3000", "scan_complete"},        {"  INHERIT \t", "scan_complete"},
        {"Scan_Complete", "scan_complete"}, {"waste_only", "waste_only"}, {"WASTE_FOUND", "waste_only"},
    };
    for (const auto& [input, stored] : accepted)
        EXPECT_EQ(normalize_channel_trigger_mode_for_storage(input), Result<std::string>(stored)) << input;
    for (const std::string bad : {"always", "waste", "scan complete", "ＷASTE_ONLY"})
        EXPECT_EQ(normalize_channel_trigger_mode_for_storage(bad).error(),
                  "channel trigger_mode must be scan_complete or waste_only.")
            << bad;
}

TEST(ChannelTriggerMode, EffectiveNeverFails) {
    EXPECT_EQ(resolve_effective_notification_trigger_mode(std::nullopt), "scan_complete");
    EXPECT_EQ(resolve_effective_notification_trigger_mode("bogus"), "scan_complete");
    EXPECT_EQ(resolve_effective_notification_trigger_mode("inherit"), "scan_complete");
    EXPECT_EQ(resolve_effective_notification_trigger_mode(" Waste_Only "), "waste_only");
    EXPECT_EQ(resolve_effective_notification_trigger_mode("waste_found"), "waste_only");
}

TEST(ChannelThresholds, MinSavings) {
    const double inf = std::numeric_limits<double>::infinity();
    for (const double bad : {std::nan(""), inf, -inf})
        EXPECT_EQ(normalize_channel_min_savings_for_storage(bad).error(), "channel min_savings must be a finite number.");
    EXPECT_EQ(normalize_channel_min_savings_for_storage(-0.01).error(), "channel min_savings must be >= 0.");
    for (const double absent : {-0.0, 0.0, 1e-16, std::ldexp(1.0, -52)})
        EXPECT_EQ(normalize_channel_min_savings_for_storage(absent), Result<std::optional<double>>(std::nullopt))
            << absent;
    EXPECT_EQ(normalize_channel_min_savings_for_storage(0.01), Result<std::optional<double>>(0.01));
    EXPECT_EQ(normalize_channel_min_savings_for_storage(std::nullopt), Result<std::optional<double>>(std::nullopt));
}

TEST(ChannelThresholds, MinFindings) {
    EXPECT_EQ(normalize_channel_min_findings_for_storage(-1).error(), "channel min_findings must be >= 0.");
    EXPECT_EQ(normalize_channel_min_findings_for_storage(0), Result<std::optional<std::int64_t>>(std::nullopt));
    EXPECT_EQ(normalize_channel_min_findings_for_storage(3), Result<std::optional<std::int64_t>>(3));
    EXPECT_EQ(normalize_channel_min_findings_for_storage(std::nullopt), Result<std::optional<std::int64_t>>(std::nullopt));
}

TEST(AccountNotificationChoices, Shapes) {
    using nlohmann::json;
    const Strings all{"__all_channels__"};
    EXPECT_EQ(normalize_account_notification_choices(json("   ")), all);
    EXPECT_EQ(normalize_account_notification_choices(json(" ch-1 ")), Strings{"ch-1"});
    EXPECT_EQ(normalize_account_notification_choices(json("a,b")), Strings{"a,b"});  // not split
    EXPECT_EQ(normalize_account_notification_choices(json::array({"b", "b", " a ", 7, "", "Z"})),
              (Strings{"Z", "a", "b"}));
    EXPECT_EQ(normalize_account_notification_choices(json::array({"Ch", "ch"})), (Strings{"Ch", "ch"}));
    EXPECT_EQ(normalize_account_notification_choices(json::array({"a", " __all_channels__"})), all);
    for (const json& other : {json(nullptr), json(3), json(true), json::object({{"a", "b"}}), json::array()})
        EXPECT_EQ(normalize_account_notification_choices(other), all) << other.dump();
}

TEST(EmailRecipients, KeysFormsAndOrder) {
    EXPECT_TRUE(parse_notification_channel_email_recipients("not json").empty());
    EXPECT_TRUE(parse_notification_channel_email_recipients(R"(["a@b.co"])").empty());
    EXPECT_TRUE(parse_notification_channel_email_recipients(R"({"emails":"a@b.co","email":["c@d.co"]})").empty());

    // All five keys are read, in key order, whatever order the text has.
    EXPECT_EQ(parse_notification_channel_email_recipients(
                  R"({"to":"e@x.io","email":"d@x.io","email_to":"c@x.io","recipients":["b@x.io"],"emails":["a@x.io",3]})"),
              (Strings{"a@x.io", "b@x.io", "c@x.io", "d@x.io", "e@x.io"}));

    // Split at line feeds, commas and semicolons only; the first form of an address wins.
    EXPECT_EQ(parse_notification_channel_email_recipients(
                  R"({"email_to":" a@x.io\nb@x.io , c@x.io;d@x.io ;; bad ,e@x.io f@x.io","to":"A@X.IO"})"),
              (Strings{"a@x.io", "b@x.io", "c@x.io", "d@x.io"}));
    EXPECT_EQ(parse_notification_channel_email_recipients(R"({"emails":["Ops@Example.com"],"to":"ops@example.com"})"),
              Strings{"Ops@Example.com"});
    // A tab does not split; a carriage return is trimmed off the piece.
    EXPECT_EQ(parse_notification_channel_email_recipients(R"({"email":"a@x.io\tb@x.io\r\nc@x.io"})"),
              Strings{"c@x.io"});
}

}  // namespace
}  // namespace ovt
