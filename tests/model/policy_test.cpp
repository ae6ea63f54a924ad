#include "model/policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace ovt::models {
namespace {

ResourceMetric ec2(std::optional<double> cpu, std::optional<double> net = 3.0) {
    ResourceMetric m;
    m.id = "i-1";
    m.provider = "AWS";
    m.region = "us-east-1";
    m.resource_type = "EC2 Instance";
    m.status = "running";
    m.cpu_utilization = cpu;
    m.network_in_mb = net;
    return m;
}

ResourceMetric of_type(std::string type, std::string status = "running") {
    ResourceMetric m = ec2(1.0);
    m.resource_type = std::move(type);
    m.status = std::move(status);
    return m;
}

PolicyCondition cond(std::string metric, std::string op, double value) {
    return PolicyCondition{std::move(metric), std::move(op), value, std::nullopt};
}

Policy make(std::string target, std::string logic, std::vector<PolicyCondition> conditions, bool active = true) {
    return Policy{"p", "P", std::nullopt, std::move(target), std::move(conditions), std::move(logic), active, 0};
}

const std::vector<PolicyCondition> kIdle = {cond("cpu", "<", 2), cond("network_in", "<", 5)};

TEST(PolicyEvaluate, ConditionsJoinedByLogic) {
    EXPECT_TRUE(policy::evaluate(ec2(1.5), {make("ec2", "AND", kIdle)}));
    EXPECT_FALSE(policy::evaluate(ec2(2.0), {make("ec2", "AND", kIdle)}));
    EXPECT_TRUE(policy::evaluate(ec2(std::nullopt), {make("ec2", "AND", kIdle)}));  // no CPU counts 0
    EXPECT_FALSE(policy::evaluate(ec2(1.5), {make("ec2", "AND", kIdle, false)}));
    EXPECT_FALSE(policy::evaluate(ec2(1.5), {}));
    EXPECT_FALSE(policy::evaluate(ec2(1.5), {make("rds", "AND", kIdle), make("disk", "AND", {})}));

    EXPECT_FALSE(policy::evaluate(ec2(1.0), {make("ec2", "OR", {})}));
    EXPECT_TRUE(policy::evaluate(ec2(1.0), {make("ec2", "AND", {})}));
    EXPECT_TRUE(policy::evaluate(ec2(1.0), {make("ec2", "", {})}));

    const std::vector<PolicyCondition> either = {cond("cpu", "<", 2), cond("cpu", ">", 90)};
    EXPECT_TRUE(policy::evaluate(ec2(1.0), {make("ec2", "OR", either)}));
    EXPECT_TRUE(policy::evaluate(ec2(95.0), {make("ec2", "OR", either)}));
    EXPECT_FALSE(policy::evaluate(ec2(50.0), {make("ec2", "OR", either)}));
    EXPECT_FALSE(policy::evaluate(ec2(1.0), {make("ec2", "or", either)}));  // only "OR" means any
    EXPECT_FALSE(policy::evaluate(ec2(1.0), {make("ec2", "Or", either)}));
}

TEST(PolicyEvaluate, MetricsAndOperators) {
    ResourceMetric db = of_type("RDS Instance", "available");
    db.connections = 3;
    const struct {
        ResourceMetric sample;
        PolicyCondition c;
        bool holds;
    } cases[] = {
        {ec2(0.0), cond("cpu", "=", 0.0005), true},
        {ec2(0.0), cond("cpu", "=", 0.001), false},
        {ec2(0.0), cond("cpu", "=", -0.0009), true},
        {ec2(5.0), cond("cpu", ">=", 5.0), true},
        {ec2(5.0), cond("cpu", "<=", 5.0), true},
        {ec2(5.0), cond("cpu", ">", 5.0), false},
        {ec2(5.0), cond("cpu", "==", 5.0), false},
        {ec2(5.0), cond("cpu", "!=", 1.0), false},
        {ec2(5.0), cond("cpu", " >", 1.0), false},
        {ec2(5.0), cond("cpu", "", 1.0), false},
        {ec2(5.0), cond("memory", "<", 10), true},
        {ec2(5.0), cond("memory", ">", 10), false},
        {ec2(50.0), cond("CPU", "<", 10), true},  // unknown metric: 0
        {ec2(1.0, std::nullopt), cond("network_in", "=", 0), true},
        {ec2(1.0, 7.5), cond("network_in", ">", 7), true},
        {db, cond("connections", "=", 3), true},
        {ec2(1.0), cond("connections", "=", 0), true},
        {of_type("EBS Volume", "available"), cond("status", "=", 0), true},
        {of_type("EBS Volume", "unused"), cond("status", "=", 0), true},
        {of_type("EBS Volume", "Available"), cond("status", "=", 0), false},
        {of_type("EBS Volume", "stopped"), cond("status", "=", 1), true},
        {ec2(std::nan("")), cond("cpu", "<", 2), false},
        {ec2(std::nan("")), cond("cpu", ">=", 2), false},
        {ec2(std::nan("")), cond("cpu", "=", std::nan("")), false},
        {ec2(1.0), cond("cpu", "<", std::nan("")), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(policy::evaluate(c.sample, {make("all", "AND", {c.c})}), c.holds)
            << c.c.metric << " " << c.c.op << " " << c.c.value << " against " << c.sample.status;
    }
    // An operator that never holds decides "AND" alone; under "OR" the others decide.
    const std::vector<PolicyCondition> with_bad = {cond("cpu", "==", 1.0), cond("cpu", "<", 2)};
    EXPECT_FALSE(policy::evaluate(ec2(1.0), {make("ec2", "AND", with_bad)}));
    EXPECT_TRUE(policy::evaluate(ec2(1.0), {make("ec2", "OR", with_bad)}));
}

TEST(PolicyEvaluate, TargetMatching) {
    const struct {
        const char* target;
        const char* resource_type;
        bool fits;
    } cases[] = {
        {"all", "EC2 Instance", true},
        {"ALL", "EC2 Instance", false},
        {"All", "all", true},  // same text apart from case
        {"ec2 instance", "EC2 Instance", true},
        {"eC2 InStance", "EC2 Instance", true},
        {"ec2", "Virtual Machine", true},
        {"ec2", "EC2 Instance", true},
        {"ec2", "ec2 instance", false},
        {"ec2", "EC2", true},  // lower-cased resource type equals the alias
        {"EC2", "EC2 Instance", false},
        {"EC2", "ec2", true},
        {"disk", "Disk", true},
        {"disk", "EBS Volume", true},
        {"disk", "Persistent Disk", true},
        {"disk", "persistent disk", false},
        {"Disk", "EBS Volume", false},
        {"rds", "SQL Database", true},
        {"rds", "RDS Instance", true},
        {"eip", "Elastic IP", true},
        {"eip", "Public IP", true},
        {"eip", "NAT Gateway", false},
        {"EBS Volume", "EBS Volume", true},
        {"ebs volume", "EBS VOLUME", true},
        {"EBS Volume", "EBS Volumes", false},
        {"straße", "STRASSE", false},   // full lower-casing of the resource type, ASCII folding only
        {"ärger", "ÄRGER", true},       // Unicode lower-casing of the resource type (step 2)
        {"ÄRGER", "ärger", false},      // the target is never lower-cased; non-ASCII letters never fold
        {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(policy::evaluate(of_type(c.resource_type), {make(c.target, "AND", {})}), c.fits)
            << c.target << " vs " << c.resource_type;
    }
}

TEST(PolicyEvaluate, OrderOfPoliciesNeverChangesTheResult) {
    std::vector<Policy> list = {
        make("rds", "AND", {}),
        make("ec2", "AND", {cond("cpu", ">", 50)}),
        make("all", "OR", {cond("network_in", "<", 1)}),
        make("EC2 Instance", "AND", {cond("cpu", "<", 10)}, false),
        make("ec2", "OR", {cond("cpu", "<", 10), cond("status", "=", 0)}),
    };
    for (auto sample : {ec2(5.0), ec2(60.0), ec2(20.0, 0.5), ec2(20.0), of_type("RDS Instance")}) {
        bool forward = policy::evaluate(sample, list);
        std::vector<Policy> reversed(list.rbegin(), list.rend());
        EXPECT_EQ(policy::evaluate(sample, reversed), forward);
    }
    EXPECT_TRUE(policy::evaluate(ec2(5.0), list));
    EXPECT_FALSE(policy::evaluate(ec2(20.0), list));
}

TEST(PolicyJson, WritesConditionsInOrderAndReadsBack) {
    Policy p{"p1", "Idle EC2", std::nullopt, "ec2",
             {{"cpu", "<", 5.0, "%"}, {"network_in", "<", 1.5, std::nullopt}}, "AND", true, 10};
    const std::string expected =
        R"({"id":"p1","name":"Idle EC2","description":null,"target_type":"ec2","conditions":[)"
        R"({"metric":"cpu","operator":"<","value":5.0,"unit":"%"},)"
        R"({"metric":"network_in","operator":"<","value":1.5,"unit":null}],"logic":"AND","is_active":true,"priority":10})";
    EXPECT_EQ(json::write_text(p), expected);
    EXPECT_EQ(json::write_text(p.conditions),
              R"([{"metric":"cpu","operator":"<","value":5.0,"unit":"%"},{"metric":"network_in","operator":"<","value":1.5,"unit":null}])");
    auto back = json::read_text<Policy>(expected);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, p);
    auto from_value = json::read_value<Policy>(nlohmann::json::parse(expected));
    ASSERT_TRUE(from_value.has_value()) << from_value.error();
    EXPECT_EQ(*from_value, p);
}

TEST(PolicyJson, ReadingRules) {
    const std::string head = R"({"id":"p1","name":"n","target_type":"all","logic":"OR","is_active":true,)";
    auto no_description = json::read_text<Policy>(head + R"("priority":-3,"conditions":[{"metric":"cpu","operator":">","value":1}]})");
    ASSERT_TRUE(no_description.has_value()) << no_description.error();
    EXPECT_EQ(no_description->description, std::nullopt);
    EXPECT_EQ(no_description->priority, -3);
    EXPECT_EQ(no_description->conditions[0].value, 1.0);
    EXPECT_EQ(no_description->conditions[0].unit, std::nullopt);

    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {head + R"("conditions":[]})", "missing field `priority`"},
        {head + R"("priority":2147483648,"conditions":[]})", "invalid value: integer `2147483648`, expected i32"},
        {head + R"("priority":1.0,"conditions":[]})", "invalid type: floating point `1.0`, expected i32"},
        {head + R"("priority":1,"conditions":[{"metric":"cpu","value":1}]})", "missing field `operator`"},
        {head + R"("priority":1,"conditions":[{"metric":"cpu","operator":"<","value":"1"}]})",
         "invalid type: string \"1\", expected f64"},
        {head + R"("priority":1,"conditions":"[]"})", "invalid type: string \"[]\", expected a sequence"},
        {head + R"("priority":1,"conditions":[7]})", "invalid type: integer `7`, expected struct PolicyCondition"},
        {R"([])", "invalid type: sequence, expected struct Policy"},
    };
    for (const auto& c : cases) {
        auto r = json::read_text<Policy>(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
    }
}

}  // namespace
}  // namespace ovt::models
