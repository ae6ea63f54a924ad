#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

#include "model/runtime_helpers.hpp"

namespace ovt {
namespace {

using runtime_helpers::looks_like_email;
using runtime_helpers::normalize_transport_error_detail;
using runtime_helpers::summarize_error_text;
using runtime_helpers::validate_scan_request;

std::string error_of(const ApiScanRequest& r) {
    const auto res = validate_scan_request(r);
    return res ? std::string("<ok>") : res.error();
}

std::vector<std::string> repeat(const std::string& v, std::size_t n) { return std::vector<std::string>(n, v); }

TEST(ValidateScanRequest, TextFields) {
    struct Case {
        std::optional<std::string> ApiScanRequest::*field;
        std::optional<std::string> value;
        std::string expected;
    };
    const std::string chinese100 = [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s += "集";
        return s;
    }();
    const Case cases[] = {
        {&ApiScanRequest::aws_profile, std::nullopt, "<ok>"},
        {&ApiScanRequest::aws_profile, "", "<ok>"},
        {&ApiScanRequest::aws_profile, " \t\u3000", "<ok>"},
        {&ApiScanRequest::aws_profile, "default", "<ok>"},
        {&ApiScanRequest::aws_profile, std::string(256, 'a'), "<ok>"},
        // Trimmed before the length test.
        {&ApiScanRequest::aws_profile, "  " + std::string(256, 'a') + "\u00A0", "<ok>"},
        {&ApiScanRequest::aws_profile, std::string(257, 'a'), "aws_profile exceeds max length 256"},
        {&ApiScanRequest::aws_profile, "prod-é", "aws_profile contains unsupported characters; use plain ASCII text"},
        {&ApiScanRequest::aws_region, "us\teast", "aws_region contains unsupported characters; use plain ASCII text"},
        {&ApiScanRequest::kubeconfig_path, "/home/a\x7f", "kubeconfig_path contains unsupported characters; use plain ASCII text"},
        // 300 bytes: the length is reported, not the characters.
        {&ApiScanRequest::kube_context, chinese100, "kube_context exceeds max length 256"},
    };
    for (const auto& c : cases) {
        ApiScanRequest r;
        r.*c.field = c.value;
        EXPECT_EQ(error_of(r), c.expected) << (c.value ? *c.value : "<absent>");
    }
}

TEST(ValidateScanRequest, TextFieldsAreCheckedInOrder) {
    ApiScanRequest r;
    r.kube_context = "é";
    r.aws_region = std::string(300, 'x');
    EXPECT_EQ(error_of(r), "aws_region exceeds max length 256");
}

TEST(ValidateScanRequest, SelectedAccounts) {
    struct Case {
        std::vector<std::string> accounts;
        std::string expected;
    };
    std::vector<std::string> bad_last = repeat("acct", 63);
    bad_last.push_back(" ");
    const Case cases[] = {
        {{}, "<ok>"},
        {repeat("aws:default", 64), "<ok>"},
        // The count fails before any entry is looked at.
        {repeat("", 65), "selected_accounts exceeds limit 64"},
        {{"ok", "  \t"}, "selected_accounts contains an empty id"},
        {bad_last, "selected_accounts contains an empty id"},
        {{std::string(128, 'a')}, "<ok>"},
        {{std::string(129, 'a')}, "selected_accounts[*] exceeds max length 128"},
        {{"cloud:ü"}, "selected_accounts[*] contains unsupported characters; use plain ASCII text"},
    };
    for (const auto& c : cases) {
        ApiScanRequest r;
        r.selected_accounts = c.accounts;
        EXPECT_EQ(error_of(r), c.expected) << c.accounts.size();
    }
}

TEST(ValidateScanRequest, ReportEmails) {
    struct Case {
        std::vector<std::string> emails;
        std::string expected;
    };
    const std::string long_address = std::string(243, 'a') + "@example.com";  // 255 bytes
    const Case cases[] = {
        {{}, "<ok>"},
        {{" ops@example.com\t", "b@x.io"}, "<ok>"},
        {repeat("a@b.co", 5), "<ok>"},
        {repeat("a@b.co", 6), "report_emails exceeds limit 5"},
        {{"a@b.co", " ops@localhost "}, "invalid report_emails item: ops@localhost"},
        {{"@example.com"}, "invalid report_emails item: @example.com"},
        {{"a@b@example.com"}, "invalid report_emails item: a@b@example.com"},
        {{"a@.example.com"}, "invalid report_emails item: a@.example.com"},
        {{"a@example.com."}, "invalid report_emails item: a@example.com."},
        {{"  "}, "invalid report_emails item: "},
        {{long_address}, "invalid report_emails item: " + long_address},
    };
    for (const auto& c : cases) {
        ApiScanRequest r;
        r.report_emails = c.emails;
        EXPECT_EQ(error_of(r), c.expected);
    }
}

TEST(ValidateScanRequest, OtherFieldsAreIgnoredAndEveryCheckRuns) {
    ApiScanRequest r;
    r.demo_mode = true;
    r.include_kubernetes = false;
    r.include_ai_runtime = true;
    EXPECT_TRUE(validate_scan_request(r));
    r.aws_profile = "default";
    r.selected_accounts = std::vector<std::string>{"a"};
    r.report_emails = std::vector<std::string>{"nope"};
    EXPECT_EQ(error_of(r), "invalid report_emails item: nope");
}

TEST(LooksLikeEmail, Shapes) {
    const std::string max_ok = std::string(242, 'a') + "@example.com";  // 254 bytes
    EXPECT_TRUE(looks_like_email("a@b.c"));
    EXPECT_TRUE(looks_like_email(max_ok));
    EXPECT_TRUE(looks_like_email("ü@bücher.de"));  // no character classes
    const std::vector<std::string> bad_addresses{"", "a@b", "ab.c", "a@b.c ", "a b@c.d", "a\t@b.c", "a\u3000b@c.d", "a@@b.c", "a@", "@b.c", ".a@.b.c",
          "a@b.c.", std::string(max_ok).insert(0, "a")};
    for (const auto& bad : bad_addresses)
        EXPECT_FALSE(looks_like_email(bad)) << bad;
}

TEST(SummarizeErrorText, CollapsesAndCuts) {
    EXPECT_EQ(summarize_error_text("  \tdisk \n\t full\r\n", 10), "disk full");
    EXPECT_EQ(summarize_error_text("abcdef", 3), "abc...");
    EXPECT_EQ(summarize_error_text("abc", 3), "abc");
    EXPECT_EQ(summarize_error_text("abcdef", 0), "");
    EXPECT_EQ(summarize_error_text("", 5), "");
    EXPECT_EQ(summarize_error_text("数据库连接失败", 4), "数据库连...");
    // The limit counts the collapsed text.
    EXPECT_EQ(summarize_error_text("a    b", 3), "a b");
    EXPECT_EQ(summarize_error_text("a\u3000\u2028b c", 4), "a b ...");
}

TEST(NormalizeTransportErrorDetail, Groups) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"   \n", "Unknown network transport error"},
        {"", "Unknown network transport error"},
        {"OPERATION TIMED OUT after 30s", "Connection timed out"},
        {"tcp connect error: Connection refused (os error 111); timeout", "Connection refused by target host"},
        {"由于目标计算机积极拒绝，无法连接。", "Connection refused by target host"},
        {"连接尝试失败", "Connection timed out"},
        {"failed to lookup address information", "DNS resolution failed"},
        {"Name or service not known", "DNS resolution failed"},
        {"不知道这样的主机。找不到主机", "DNS resolution failed"},
        {"An existing connection was forcibly closed by the remote host", "Connection reset by peer"},
        {"远程主机强迫关闭了一个现有的连接。", "Connection reset by peer"},
        {"Network is unreachable (os error 101)", "Network unreachable"},
        {"  TLS handshake Failed: Bad Certificate \n", "TLS handshake Failed: Bad Certificate"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_transport_error_detail(c.input), c.expected) << c.input;
    for (const std::string_view phrase : {"Connection refused by target host", "Connection timed out", "DNS resolution failed",
                                     "Connection reset by peer", "Network unreachable"})
        EXPECT_EQ(normalize_transport_error_detail(phrase), std::string(phrase));
}

TEST(ToStrErr, KeepsSuccessAndTurnsErrorsIntoText) {
    std::expected<int, std::runtime_error> ok = 7;
    EXPECT_EQ(to_str_err(ok), Result<int>(7));

    std::expected<int, std::runtime_error> bad = std::unexpected(std::runtime_error("disk full"));
    EXPECT_EQ(to_str_err(bad).error(), "disk full");

    std::expected<void, std::error_code> code = std::unexpected(std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(to_str_err(code).error(), std::make_error_code(std::errc::permission_denied).message());

    std::expected<std::string, int> formatted = std::unexpected(42);
    EXPECT_EQ(to_str_err(formatted).error(), "42");

    std::expected<void, std::exception_ptr> thrown =
        std::unexpected(std::make_exception_ptr(std::invalid_argument("bad id")));
    EXPECT_EQ(to_str_err(std::move(thrown)).error(), "bad id");
}

TEST(NowUnixTs, ReadsTheClockAndClampsBefore1970) {
    using namespace std::chrono;
    const auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    const auto now = now_unix_ts();
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 5);
    EXPECT_EQ(unix_seconds_at(system_clock::time_point{} - hours(24)), 0);
    EXPECT_EQ(unix_seconds_at(system_clock::time_point{} - milliseconds(1)), 0);
    EXPECT_EQ(unix_seconds_at(system_clock::time_point{} + milliseconds(1999)), 1);  // truncated
}

}  // namespace
}  // namespace ovt
