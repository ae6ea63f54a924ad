/*
 * Tests the parsers that turn nvidia-smi CSV rows and rocm-smi JSON into AiDeviceSnapshot values,
 * the integer cell reader parse_i64, and the JSON form of a device list. Each test feeds literal
 * tool output and compares whole snapshots, so a change in column positions, defaults or skip
 * rules shows up as a field mismatch. The tests share no state and can run in any order.
 */
#include "gpu/devices.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ovt::ai_runtime;

TEST(NvidiaSmiCsv, ReadsQueryColumns) {
    // Blank and whitespace-only lines are skipped, whether they end in \n or \r\n. A row with
    // fewer than seven cells, such as "2, short, line", is dropped, and cells after the seventh
    // are ignored.
    const auto devices = parse_nvidia_smi_csv(
        "0, NVIDIA A100-SXM4-80GB, 3, 81000, 81920, 250.5, 61\r\n"
        "\n"
        "   \r\n"
        "1, Tesla T4, [N/A], -5, 15360, [N/A], 40, extra, cells\n"
        "2, short, line\n"
        "3, NVIDIA RTX A6000, Lab, 5, 2, 1024.5, 48000, 300, 70\n");
    ASSERT_EQ(devices.size(), 3u);
    // The trailing \r is trimmed from the last cell, so "61\r" still reads as 61.0.
    EXPECT_EQ(devices[0], (AiDeviceSnapshot{"0", "NVIDIA A100-SXM4-80GB", 3.0, 81000, 81920, 250.5, 61.0}));
    // "[N/A]" in a float column reads 0.0, and the negative -5 in a memory column is kept as it
    // is.
    EXPECT_EQ(devices[1], (AiDeviceSnapshot{"1", "Tesla T4", 0.0, -5, 15360, 0.0, 40.0}));
    // No quoting: a comma in the name shifts the columns.
    EXPECT_EQ(devices[2], (AiDeviceSnapshot{"3", "NVIDIA RTX A6000", 0.0, 5, 2, 1024.5, 48000.0}));
    // Empty input is not an error; it gives an empty list.
    EXPECT_TRUE(parse_nvidia_smi_csv("").empty());
    EXPECT_TRUE(parse_nvidia_smi_csv("\n \n").empty());
}

TEST(NvidiaSmiCsv, FloatCells) {
    struct Case {
        const char* cell;
        double value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Accepted forms are an optional sign, digits on either side of the point, an exponent, and
    // infinity words. 1e999 overflows to inf and 1e-999 underflows to 0. Hex, an inner space, a
    // percent sign, a lone point and an exponent without digits all read 0.0.
    const Case cases[] = {
        {"3", 3.0},        {"+2.5", 2.5},     {"-0.25", -0.25}, {"1e1", 10.0},   {"2.5E-1", 0.25},
        {".5", 0.5},       {"5.", 5.0},       {"inf", inf},     {"-Infinity", -inf}, {"1e999", inf},
        {"1e-999", 0.0},   {".", 0.0},        {"e5", 0.0},      {"1e", 0.0},     {"0x10", 0.0},
        {"1 2", 0.0},      {"[Not Supported]", 0.0}, {"12%", 0.0}, {"", 0.0},
    };
    for (const auto& c : cases) {
        const auto d = parse_nvidia_smi_csv(std::string("0, gpu, ") + c.cell + ", 0, 0, 0, 0");
        ASSERT_EQ(d.size(), 1u) << c.cell;
        EXPECT_EQ(d[0].utilization_gpu_pct, c.value) << c.cell;
    }
    // NaN is checked apart from the table because NaN never compares equal, so EXPECT_EQ would
    // always fail on it.
    const auto nan = parse_nvidia_smi_csv("0, gpu, NaN, 0, 0, 0, 0");
    ASSERT_EQ(nan.size(), 1u);
    EXPECT_TRUE(std::isnan(nan[0].utilization_gpu_pct));
}

// Surrounding spaces are trimmed and one sign is allowed. Fractions, exponents, trailing letters
// and values outside int64 all give 0. For example, 9223372036854775808 is one past the maximum
// and reads 0, while its negation is exactly the minimum.
TEST(ParseI64, SignedDecimalOrZero) {
    struct Case {
        const char* text;
        std::int64_t value;
    };
    const Case cases[] = {
        {" 42 ", 42},  {"+7", 7},   {"-5", -5},  {"1024.5", 0}, {"", 0},   {"-", 0},  {"+", 0},
        {"+-1", 0},    {"1e3", 0},  {"12a", 0},  {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", 0}, {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_i64(c.text), c.value) << '"' << c.text << '"';
}

// Members come back in byte order of their keys, so card10 sorts before card2. The total is always
// 16384 MiB, and used memory is that total times the percentage.
TEST(RocmSmiJson, MembersInByteOrder) {
    const auto devices = parse_rocm_smi_json(R"json({
      "card1": {"GPU use (%)": "7", "GPU memory use (%)": "50"},
      "card0": {"Card series": "Radeon Instinct MI100", "GPU use (%)": "12 %",
                "Temperature (Sensor edge) (C)": " 34.0 ", "Average Graphics Package Power (W)": "38.0"},
      "card10": {"GPU use (%)": 12, "GPU memory use (%)": "12% ", "Card series": ""},
      "card2": "not an object",
      "card3": {"GPU memory use (%)": "100.1%%", "Temperature (Sensor edge) (C)": 40}
    })json");
    ASSERT_EQ(devices.size(), 5u);
    EXPECT_EQ(devices[0], (AiDeviceSnapshot{"card0", "Radeon Instinct MI100", 12.0, 0, 16384, 38.0, 34.0}));
    // Without "Card series" the name defaults to "AMD GPU"; 50% of 16384 gives 8192.
    EXPECT_EQ(devices[1], (AiDeviceSnapshot{"card1", "AMD GPU", 7.0, 8192, 16384, 0.0, 0.0}));
    // A JSON number in place of a string reads as 0, and an empty "Card series" is kept as ""
    // instead of the default name.
    EXPECT_EQ(devices[2], (AiDeviceSnapshot{"card10", "", 0.0, 0, 16384, 0.0, 0.0}));
    // A member that is not an object still yields a device, with every reading at its default.
    EXPECT_EQ(devices[3], (AiDeviceSnapshot{"card2", "AMD GPU", 0.0, 0, 16384, 0.0, 0.0}));
    // "100.1%%" gives 16400 MiB, above the total; the numeric temperature 40 reads 0.
    EXPECT_EQ(devices[4], (AiDeviceSnapshot{"card3", "AMD GPU", 0.0, 16400, 16384, 0.0, 0.0}));
}

TEST(RocmSmiJson, UnusableAnswersGiveNoDevice) {
    // Malformed JSON, plain text, a string, or an array at the top level all give no devices
    // rather than an error.
    for (const char* text : {"", "[{\"card0\": {}}]", "WARNING: no AMD GPU found", "\"card0\"", "{\"card0\": {}"})
        EXPECT_TRUE(parse_rocm_smi_json(text).empty()) << text;
    EXPECT_EQ(parse_rocm_smi_json("{}").size(), 0u);
}

// Fields are written in struct order, and NaN and infinity become null because JSON has no
// non-finite numbers.
TEST(AiDeviceJson, FieldOrderAndNonFiniteAsNull) {
    const AiDeviceSnapshot d{"0", "gpu", std::numeric_limits<double>::quiet_NaN(), 1, 2,
                             std::numeric_limits<double>::infinity(), 61.5};
    EXPECT_EQ(to_json(std::vector<AiDeviceSnapshot>{d}).dump(),
              R"([{"device_id":"0","name":"gpu","utilization_gpu_pct":null,"memory_used_mib":1,)"
              R"("memory_total_mib":2,"power_draw_w":null,"temperature_c":61.5}])");
}
