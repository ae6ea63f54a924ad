/*
 * Tests the stdio bridge end to end. BridgeTest::run feeds request text into run_stdio_bridge
 * through one pipe, collects what the bridge writes to a second pipe, and splits that output into
 * parsed JSON lines. Each test registers command bodies on the fixture's dispatcher, then checks
 * answers by id, error texts for bad or unknown requests, emitted events and the exit status. One
 * case checks that the bridge still delivers an answer that becomes due after input has ended. A
 * plain test checks the compact text of answer and event lines.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "json/reader.hpp"
#include "shell/stdio_bridge.hpp"
#include "shell_fixture.hpp"

namespace ovt::testing {
namespace {

// Runs the bridge over pipes with the given input and returns its output lines.
class BridgeTest : public ::testing::Test {
protected:
    // Three parties run at once: the writer thread, the bridge on this thread, and the reader
    // thread. Pipe buffers are finite, so writing all input first and reading afterward could
    // block forever on large input or output.
    std::vector<nlohmann::json> run(const std::string& input) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        std::string output;
        // read returns 0 only once every write end of out is closed, and out[1] is closed only
        // after the bridge returns.
        std::thread reader([&] {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<std::size_t>(n));
        });
        // Closing in[1] after the last byte gives the bridge its end of input. A failed or
        // zero-length write stops the loop early but still closes.
        std::thread writer([&] {
            std::string_view rest = input;
            while (!rest.empty()) {
                const ssize_t n = ::write(in[1], rest.data(), rest.size());
                if (n <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            ::close(in[1]);
        });
        // Returns after the bridge has seen end of input and finished; the tests check status_.
        status_ = shell::run_stdio_bridge(dispatcher_, in[0], out[1]);
        writer.join();
        ::close(in[0]);
        ::close(out[1]);
        // The reader can finish only after out[1] is closed just above, so it is joined after that
        // close and not before it.
        reader.join();
        ::close(out[0]);
        std::vector<nlohmann::json> lines;
        std::size_t start = 0;
        // Each '\n' ends one line and start moves past it. For the output "a\nb\n", the lines are
        // "a" and "b", and start ends at 4, which equals the size.
        for (std::size_t lf; (lf = output.find('\n', start)) != std::string::npos; start = lf + 1) {
            auto parsed = json::parse_strict(std::string_view(output).substr(start, lf - start));
            EXPECT_TRUE(parsed) << output;
            if (parsed) lines.push_back(*parsed);
        }
        // A trailing fragment with no '\n' leaves start short of the output size, and the check
        // fails.
        EXPECT_EQ(start, output.size()) << "output must end with a whole line";
        return lines;
    }

    // Returns the first line whose id equals the given id, or nullptr. Events carry no id and are
    // skipped. JSON equality is used, so 1 and "1" do not match.
    const nlohmann::json* line_with_id(const std::vector<nlohmann::json>& lines, const nlohmann::json& id) {
        for (const auto& l : lines)
            if (l.contains("id") && l["id"] == id) return &l;
        return nullptr;
    }

    TempDir dir_;
    ScopedLogFile log_{dir_ / "ovt.log"};
    shell::App app_;
    shell::Dispatcher dispatcher_{app_};
    // Stays -1 until run stores the bridge's return value.
    int status_ = -1;
};

TEST_F(BridgeTest, CommandsAreAnsweredAndEventsDelivered) {
    // A task command that reports progress before it answers.
    dispatcher_.register_command("run_scan", [](const shell::CommandCall& call) -> shell::Answer {
        // Emitted before the argument check, so the failing call with id 3 also emits an event.
        // This is why two events are counted below.
        call.app.emit("scan-progress", {{"step", 1}, {"total", 2}});
        auto demo = call.args.required<bool>("demoMode");
        if (!demo) return std::unexpected(demo.error());
        return nlohmann::ordered_json::array({"finding"});
    });
    dispatcher_.register_command("reveal_export_file", [](const shell::CommandCall&) -> shell::Answer { return nullptr; });

    // The input has a CRLF ending, an empty line and a last line with no line feed. Nine output
    // lines are expected: six answers with ids, one answer for "not json", and two events, so the
    // empty line yields nothing.
    const auto lines = run(
        "{\"id\":1,\"cmd\":\"run_scan\",\"args\":{\"demoMode\":true}}\n"
        "{\"id\":\"two\",\"cmd\":\"reveal_export_file\"}\r\n"
        "\n"
        "{\"id\":3,\"cmd\":\"run_scan\",\"args\":{}}\n"
        "{\"id\":4,\"cmd\":\"Run_Scan\",\"args\":{}}\n"
        "not json\n"
        "{\"id\":6,\"args\":{}}\n"
        "{\"id\":7,\"cmd\":\"reveal_export_file\"}");  // no final line feed
    EXPECT_EQ(status_, 0);

    ASSERT_NE(line_with_id(lines, 1), nullptr);
    EXPECT_EQ(*line_with_id(lines, 1), nlohmann::json::parse(R"({"id":1,"ok":["finding"]})"));
    EXPECT_EQ(*line_with_id(lines, "two"), nlohmann::json::parse(R"({"id":"two","ok":null})"));
    EXPECT_EQ((*line_with_id(lines, 3))["err"],
              "invalid args `demoMode` for command `run_scan`: command run_scan missing required key demoMode");
    EXPECT_EQ((*line_with_id(lines, 4))["err"], "Command Run_Scan not found");
    ASSERT_NE(line_with_id(lines, 6), nullptr);
    EXPECT_TRUE((*line_with_id(lines, 6))["err"].get<std::string>().starts_with("Invalid request: "));
    EXPECT_NE(line_with_id(lines, 7), nullptr);
    // The line that is not JSON has no id to echo back, so its answer carries a null id.
    const nlohmann::json* bad = line_with_id(lines, nullptr);
    ASSERT_NE(bad, nullptr);
    EXPECT_TRUE((*bad)["err"].get<std::string>().starts_with("Invalid request: "));

    int events = 0;
    for (const auto& l : lines) {
        if (!l.contains("event")) continue;
        ++events;
        EXPECT_EQ(l, nlohmann::json::parse(R"({"event":"scan-progress","payload":{"step":1,"total":2}})"));
    }
    EXPECT_EQ(events, 2);
    EXPECT_EQ(lines.size(), 9u);
}

// The body spins until the releaser sets the flag 100 ms later, well after the writer has closed
// the input. The single answer shows the bridge waited for the pending task before returning.
TEST_F(BridgeTest, EndOfInputWaitsForTheAnswersStillDue) {
    std::atomic<bool> release{false};
    dispatcher_.register_command("get_setting", [&](const shell::CommandCall&) -> shell::Answer {
        // Finishes only after the input has ended.
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return "late";
    });
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release = true;
    });
    const auto lines = run("{\"id\":9,\"cmd\":\"get_setting\",\"args\":{}}\n");
    releaser.join();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"id":9,"ok":"late"})"));
}

TEST(BridgeLines, AnswersAndEventsAreCompactJson) {
    // Members keep their insertion order, b before a, and 2.0 keeps its fraction. In the error
    // text, the quotes and the newline are escaped, so the answer stays on one line.
    EXPECT_EQ(shell::bridge_answer_line(1, nlohmann::ordered_json{{"b", 1}, {"a", 2.0}}), R"({"id":1,"ok":{"b":1,"a":2.0}})");
    EXPECT_EQ(shell::bridge_answer_line("x", fail("Say \"no\"\n")), R"({"id":"x","err":"Say \"no\"\n"})");
    EXPECT_EQ(shell::bridge_event_line("update-progress", 42), R"({"event":"update-progress","payload":42})");
}

}  // namespace
}  // namespace ovt::testing
