// The GPU probe against the fake nvidia-smi and rocm-smi scripts.
#include "gpu/probe.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/tools/fake_tools.hpp"
#include "gpu/findings.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ovt::ai_runtime::AiDeviceSnapshot;
using Args = std::vector<std::string>;

namespace {

// The probe must pass exactly these arguments. The call log is compared against them, and the
// column order matches the fixed positions the CSV parser reads.
constexpr const char* kNvidiaArgs[] = {
    "--query-gpu=index,name,utilization.gpu,memory.used,memory.total,power.draw,temperature.gpu",
    "--format=csv,noheader,nounits"};

// Two GPUs as `nvidia-smi --format=csv,noheader,nounits` prints them.
constexpr const char* kNvidiaAnswer =
    "0, NVIDIA A100-SXM4-80GB, 3, 81000, 81920, 250.50, 61\n"
    "1, NVIDIA A100-SXM4-80GB, 87, 40321, 81920, [N/A], 55\n";

// `rocm-smi --showuse --showmemuse --showtemp --showpower --json` of one card.
constexpr const char* kRocmAnswer =
    R"json({"card0": {"GPU use (%)": "12", "GPU memory use (%)": "80", "Temperature (Sensor edge) (C)": "41.0",)json"
    R"json( "Average Graphics Package Power (W)": "231.0"}})json";

// Puts fake nvidia-smi and rocm-smi on PATH and points OVT_FAKE_GPU_DIR at a temporary directory
// of reply files named after each tool. replies must stay declared before fake_dir, because
// fake_dir's initializer reads replies.path().
class FakeGpuTools : public ::testing::Test {
protected:
    ovt::testing::TempDir replies;
    ovt::testing::FakeToolPath path{std::vector<std::string>{"nvidia-smi", "rocm-smi"}};
    ovt::testing::ScopedEnv fake_dir{"OVT_FAKE_GPU_DIR", replies.path().string()};

    // Sets what the fake tool prints on stdout.
    void answer(const std::string& tool, const std::string& out) {
        ovt::testing::write_file(replies / (tool + ".out"), out);
    }
    // Sets stderr text and an exit code together, which is what makes the fake report a failure.
    void fail_with(const std::string& tool, const std::string& stderr_text, int code) {
        ovt::testing::write_file(replies / (tool + ".stderr"), stderr_text);
        ovt::testing::write_file(replies / (tool + ".exit"), std::to_string(code));
    }
    // Each entry is the argument list of one recorded start of the tool.
    std::vector<Args> calls(const std::string& tool) const {
        return ovt::testing::read_calls(replies / (tool + ".calls"));
    }
};

}  // namespace

TEST_F(FakeGpuTools, NvidiaAnswersAndRocmIsNeverStarted) {
    answer("nvidia-smi", kNvidiaAnswer);
    // A stderr warning alongside usable output does not fail the probe.
    ovt::testing::write_file(replies / "nvidia-smi.stderr", "WARNING: infoROM is corrupted at gpu 0000:00:04.0\n");
    answer("rocm-smi", kRocmAnswer);
    auto probe = ovt::probe_ai_devices();
    ASSERT_TRUE(probe.has_value()) << probe.error();
    EXPECT_EQ(probe->probe, "nvidia-smi");
    ASSERT_EQ(probe->devices.size(), 2u);
    EXPECT_EQ(probe->devices[0], (AiDeviceSnapshot{"0", "NVIDIA A100-SXM4-80GB", 3.0, 81000, 81920, 250.5, 61.0}));
    // "[N/A]" power on the second row reads 0.0.
    EXPECT_EQ(probe->devices[1].power_draw_w, 0.0);
    EXPECT_EQ(calls("nvidia-smi"), (std::vector<Args>{{kNvidiaArgs[0], kNvidiaArgs[1]}}));
    // rocm-smi is only tried when nvidia-smi yields no devices, so its call log stays empty here.
    EXPECT_TRUE(calls("rocm-smi").empty());

    // Device 0 is idle, holds 99% of its memory and draws 250 W: every rule fires.
    const auto findings = ovt::ai_runtime::analyze_ai_devices(probe->devices);
    ASSERT_EQ(findings.size(), 3u);
    // 81000/81920 is 0.9888, printed as 99%.
    EXPECT_EQ(findings[1].details,
              "GPU '0' (NVIDIA A100-SXM4-80GB) memory usage is 99% while compute utilization is only 3.0%.");
    EXPECT_EQ(ovt::ai_runtime::build_ai_recommendations(probe->devices, findings).front().id, "ai/reclaim-idle-gpu");
}

TEST_F(FakeGpuTools, BlankNvidiaAnswerFallsBackToRocm) {
    // Output with no parsable rows counts as a failure, which triggers the rocm-smi fallback.
    answer("nvidia-smi", "\n  \n");
    answer("rocm-smi", kRocmAnswer);
    auto probe = ovt::probe_ai_devices();
    ASSERT_TRUE(probe.has_value()) << probe.error();
    EXPECT_EQ(probe->probe, "rocm-smi");
    ASSERT_EQ(probe->devices.size(), 1u);
    // 80% of 16384 is 13107.2, recorded as 13107; with no "Card series" the name is "AMD GPU".
    EXPECT_EQ(probe->devices[0], (AiDeviceSnapshot{"card0", "AMD GPU", 12.0, 13107, 16384, 231.0, 41.0}));
    EXPECT_EQ(calls("rocm-smi"), (std::vector<Args>{{"--showuse", "--showmemuse", "--showtemp", "--showpower", "--json"}}));
}

TEST_F(FakeGpuTools, CombinedFailureTexts) {
    answer("nvidia-smi", "\n");
    fail_with("rocm-smi", "ERROR: No AMD GPUs specified\n\tExiting\n", 2);
    // Both messages are joined after a shared prefix. Newlines and tabs in stderr collapse to
    // single spaces, and the trailing newline is dropped.
    EXPECT_EQ(ovt::probe_ai_devices().error(),
              "GPU probe failed for both nvidia-smi and rocm-smi. nvidia-smi: no GPU devices parsed from nvidia-smi "
              "output; rocm-smi: rocm-smi probe failed: ERROR: No AMD GPUs specified Exiting");

    fail_with("nvidia-smi",
              "NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver.\n"
              "Make sure that the latest NVIDIA driver is installed and running.\n",
              9);
    answer("rocm-smi", "WARNING: no GPUs found\n");
    // Removing the earlier failure files lets rocm-smi exit normally with text that parses to
    // nothing.
    fs::remove(replies / "rocm-smi.exit");
    fs::remove(replies / "rocm-smi.stderr");
    EXPECT_EQ(ovt::probe_ai_devices().error(),
              "GPU probe failed for both nvidia-smi and rocm-smi. nvidia-smi: nvidia-smi probe failed: NVIDIA-SMI has "
              "failed because it couldn't communicate with the NVIDIA driver. Make sure that the latest NVIDIA driver "
              "is installed and running.; rocm-smi: no GPU devices parsed from rocm-smi output");

    fail_with("nvidia-smi", "", 1);
    // Empty stderr with a nonzero exit still fails, and the message ends right after the colon.
    EXPECT_TRUE(ovt::probe_ai_devices_via_nvidia_smi().error() == "nvidia-smi probe failed: ");
}

TEST_F(FakeGpuTools, HangingToolIsKilledAtTheDeadline) {
    ovt::testing::write_file(replies / "nvidia-smi.hang", "");
    ovt::testing::write_file(replies / "rocm-smi.hang", "");
    const auto start = std::chrono::steady_clock::now();
    // Each fake hangs, so both tools must be killed at the 300 ms deadline; the 10 s bound shows
    // they were not waited on.
    auto probe = ovt::probe_ai_devices({.deadline = 300ms});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_FALSE(probe.has_value());
    EXPECT_EQ(probe.error(),
              "GPU probe failed for both nvidia-smi and rocm-smi. nvidia-smi: nvidia-smi probe timed out after 20 "
              "seconds; rocm-smi: rocm-smi probe timed out after 20 seconds");
}

TEST_F(FakeGpuTools, OversizedOutputFails) {
    // 2048 leading newlines push the output past the 1024-byte cap, so the probe fails even though
    // the rows that follow would parse.
    answer("nvidia-smi", std::string(2048, '\n') + kNvidiaAnswer);
    auto devices = ovt::probe_ai_devices_via_nvidia_smi({.output_cap = 1024});
    ASSERT_FALSE(devices.has_value());
    EXPECT_EQ(devices.error(), "nvidia-smi probe failed: output larger than 1024 bytes");
}

TEST(GpuToolsMissing, NeitherToolInstalled) {
    ovt::testing::TempDir empty;
    // PATH points at an empty directory so neither tool can be started. Only the fixed prefixes
    // are checked, since the text after them comes from the failed exec.
    ovt::testing::ScopedEnv path("PATH", empty.path().string());
    auto probe = ovt::probe_ai_devices();
    ASSERT_FALSE(probe.has_value());
    const std::string& text = probe.error();
    const std::string head = "GPU probe failed for both nvidia-smi and rocm-smi. nvidia-smi: failed to execute nvidia-smi: ";
    EXPECT_TRUE(text.starts_with(head)) << text;
    EXPECT_NE(text.find("; rocm-smi: failed to execute rocm-smi: "), std::string::npos) << text;
}
