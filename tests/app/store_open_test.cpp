// A store the program cannot open: one clear line at start-up, commands that
// say why, and the file left as it was.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>

#include "program_fixture.hpp"

namespace ovt::testing {
namespace {

namespace fs = std::filesystem;

// Gathers what one bridge run produced: its stderr, the log file after exit, and the parsed
// replies keyed by request id.
struct Outcome {
    std::string stderr_text;
    std::string log;
    std::map<int, nlohmann::json> answers;
};

// Runs the bridge once the start-up task has given up on the store, with a
// read, a write and a list.
Outcome run_bridge(const Installation& inst, const SpawnOptions& base) {
    // stdin carries the commands and stderr is captured for the start-up line.
    SpawnOptions options = base;
    options.with_stdin = true;
    options.capture_stderr = true;
    Child c = spawn({"--stdio-bridge"}, inst.env(), options);
    // Waits for the failure to be logged first, so the commands meet a store that has already
    // failed, not one still opening.
    EXPECT_TRUE(wait_for_text(inst.log, "startup async init failed", std::chrono::seconds(20)))
        << read_file(inst.log);
    // Three requests, ids 1 to 3, one per line: a setting read, a setting write and a profile
    // list.
    const std::string out = converse(c, R"({"id":1,"cmd":"get_setting","args":{"key":"currency"}})"
                                        "\n"
                                        R"({"id":2,"cmd":"save_setting","args":{"key":"currency","value":"EUR"}})"
                                        "\n"
                                        R"({"id":3,"cmd":"list_cloud_profiles","args":{}})"
                                        "\n");
    Outcome outcome;
    // stderr is read before waiting for the exit.
    outcome.stderr_text = read_all(c.err_fd);
    const auto status = wait_exit(c.pid, std::chrono::seconds(30));
    // The bridge must exit normally with status 0 even though its store never opened.
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    outcome.log = read_file(inst.log);
    std::size_t start = 0;
    // Splits the output at each newline; text after the last newline is ignored. Parsing with
    // exceptions off marks non-JSON lines as discarded, and these are skipped along with lines
    // that have no id. A repeated id keeps its last reply.
    for (std::size_t lf; (lf = out.find('\n', start)) != std::string::npos; start = lf + 1) {
        const auto line = nlohmann::json::parse(out.substr(start, lf - start), nullptr, false);
        if (!line.is_discarded() && line.contains("id")) outcome.answers[line["id"].get<int>()] = line;
    }
    return outcome;
}

// The start-up line and every command name the file and the cause.
void expect_clear_texts(const Outcome& outcome, const std::string& sentence_start) {
    // Every text begins with the same sentence, so the start-up line, the log and each reply name
    // the file and the cause alike.
    const std::string startup = "orvanta-hub: " + sentence_start;
    EXPECT_NE(outcome.stderr_text.find(startup), std::string::npos) << outcome.stderr_text;
    EXPECT_NE(outcome.stderr_text.find("the local API is not started."), std::string::npos) << outcome.stderr_text;
    EXPECT_NE(outcome.log.find("startup async init failed: " + sentence_start), std::string::npos) << outcome.log;
    // No local API start is logged once the store has failed.
    EXPECT_EQ(outcome.log.find("Local API Server"), std::string::npos);
    // All three commands were answered, and each answer is an error, including the read.
    ASSERT_EQ(outcome.answers.size(), 3u);
    for (const auto& [id, answer] : outcome.answers) {
        ASSERT_TRUE(answer.contains("err")) << answer;
        EXPECT_TRUE(answer["err"].get<std::string>().starts_with(sentence_start)) << answer;
    }
}

TEST(StoreOpen, ACorruptFileIsNamedAndNeverOverwritten) {
    Installation inst;
    // 8192 bytes from a fixed formula, so every run writes the same content, and none of it forms
    // a database header.
    std::string junk(8192, '\0');
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 131 + 7) % 251);
    write_file(inst.db_file(), junk);
    const Outcome outcome = run_bridge(inst, {});
    expect_clear_texts(outcome, "The store could not be opened (" + inst.db_file().string() +
                                    "): the file is not a database or is damaged, and it was left as it is "
                                    "(file is not a database).");
    // The file must be byte-for-byte unchanged, and no write-ahead, shared-memory or journal file
    // may appear beside it.
    EXPECT_EQ(read_file(inst.db_file()), junk);
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(fs::exists(inst.db_file().string() + suffix)) << suffix;
}

TEST(StoreOpen, AReadOnlyDataFolderIsNamed) {
    Installation inst;
    if (!inst.seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
    SpawnOptions options;
    // Root writes anywhere; the program runs without that right.
    if (::geteuid() == 0)
        options.launcher = {"setpriv", "--inh-caps=-dac_override,-dac_read_search",
                            "--bounding-set=-dac_override,-dac_read_search", "--"};
    const std::string before = read_file(inst.db_file());
    // The folder keeps read and search rights but loses write, so the database file can still be
    // read while nothing can be created beside it.
    fs::permissions(inst.store_dir(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    const Outcome outcome = run_bridge(inst, options);
    // Permissions are restored before any assertion, so the installation can still be removed even
    // when a check fails.
    fs::permissions(inst.store_dir(), fs::perms::owner_all, fs::perm_options::replace);
    expect_clear_texts(outcome,
                       "The store could not be opened (" + inst.db_file().string() + "): its folder is read-only (");
    // The store file's content is unchanged by the failed start.
    EXPECT_EQ(read_file(inst.db_file()), before);
}

}  // namespace
}  // namespace ovt::testing
