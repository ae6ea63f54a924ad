#pragma once

// Helpers shared by the check files of the scanner.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/scanner.hpp"
#include "aws/xml.hpp"

namespace ovt::aws::detail {

struct Ec2Instance {
    std::optional<std::string> id;
    std::optional<std::string> type;
    std::optional<std::string> state;  // instanceState/name
    std::optional<std::string> image_id;
    std::vector<xml::Tag> tags;
    bool has_tag_set = false;
};

// "Filter.N.Name" / "Filter.N.Value.1" pairs.
Params filters(std::initializer_list<std::pair<std::string_view, std::string_view>> name_value);

// DescribeInstances (all pages); instances per reservation, in reply order.
AwsResult<std::vector<Ec2Instance>> describe_instances(const QueryClient& ec2, const Params& params);

// Walks the pages of an EC2 listing and hands every entry of the named set.
AwsStatus ec2_each(const QueryClient& ec2, std::string_view action, const Params& params, std::string_view set_name,
                   const std::function<void(const pugi::xml_node&)>& item);

models::WastedResource finding(const Scanner& s, std::string id, std::string_view resource_type, std::string details,
                               double cost, std::string_view action);

// The window start of a lookback: now - days, never before the Unix epoch.
std::int64_t window_start(std::int64_t now, std::int64_t days);

using Dimensions = std::vector<std::pair<std::string, std::string>>;

// CloudWatch GetMetricStatistics on one client with one statistic; Sum adds
// the datapoints up, Maximum keeps the largest.
AwsResult<double> metric_statistic(const QueryClient& cw, std::string_view ns, std::string_view metric,
                                   const Dimensions& dimensions, std::int64_t days, std::string_view statistic);
AwsResult<double> metric_statistic(const QueryClient& cw, std::string_view ns, std::string_view metric,
                                   std::string_view dimension_name, std::string_view dimension_value,
                                   std::int64_t days, std::string_view statistic);

}  // namespace ovt::aws::detail
