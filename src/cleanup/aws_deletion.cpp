/*
 * Deletes one AWS resource for a cleanup finding. call_for turns the finding's resource type into
 * a single delete call on the scanner, and does this first, so an unsupported type fails before
 * any environment is touched. delete_aws_finding then puts the identity and the finding's region
 * into the AWS environment through a guard that stays alive until the function returns. Inside
 * guarded_aws_call it loads the SDK config from that environment, builds a scanner for the region
 * and runs the chosen call. A construction error becomes a Construction failure, and the detail of
 * any failure becomes a failed Deletion.
 */
#include <fmt/format.h>

#include "aws/config.hpp"
#include "aws/env_guard.hpp"
#include "aws/scanner.hpp"
#include "cleanup/cleanup.hpp"
#include "scan/aws_checks.hpp"

namespace ovt::cleanup {

namespace {

using Call = std::function<aws::AwsStatus(const aws::Scanner&, const std::string& id)>;

// Only whether the reply succeeded matters; the reply body is discarded.
aws::AwsStatus ec2_call(const aws::Scanner& s, const char* action, const char* param, const std::string& id) {
    auto reply = s.ec2_client->call(action, {{param, id}});
    if (!reply) return std::unexpected(reply.error());
    return {};
}

// The deleting call of each resource type the cleanup handles.
std::optional<Call> call_for(std::string_view resource_type) {
    // Types are matched exactly on their display label, so any other label or spelling yields
    // nullopt and a "not supported" failure.
    if (resource_type == "EBS Volume")
        return [](const aws::Scanner& s, const std::string& id) { return ec2_call(s, "DeleteVolume", "VolumeId", id); };
    if (resource_type == "Elastic IP")
        return [](const aws::Scanner& s, const std::string& id) { return s.release_eip(id); };
    if (resource_type == "EBS Snapshot")
        return [](const aws::Scanner& s, const std::string& id) {
            return ec2_call(s, "DeleteSnapshot", "SnapshotId", id);
        };
    if (resource_type == "Old AMI")
        return [](const aws::Scanner& s, const std::string& id) { return ec2_call(s, "DeregisterImage", "ImageId", id); };
    if (resource_type == "RDS Instance")
        return [](const aws::Scanner& s, const std::string& id) { return s.terminate_rds_instance(id, true); };
    if (resource_type == "NAT Gateway")
        return [](const aws::Scanner& s, const std::string& id) {
            return ec2_call(s, "DeleteNatGateway", "NatGatewayId", id);
        };
    if (resource_type == "Load Balancer")
        return [](const aws::Scanner& s, const std::string& id) -> aws::AwsStatus {
            // Load balancers go through the ELB client and are addressed as LoadBalancerArn, so
            // for this type the finding id is passed as the balancer's ARN.
            auto reply = s.elb_client->call("DeleteLoadBalancer", {{"LoadBalancerArn", id}});
            if (!reply) return std::unexpected(reply.error());
            return {};
        };
    return std::nullopt;
}

}  // namespace

providers::Deletion delete_aws_finding(const models::WastedResource& finding, const AwsIdentity& identity) {
    const std::optional<Call> call = call_for(finding.resource_type);
    if (!call) return providers::Deletion::failed(fmt::format("Cleanup not supported for {}", finding.resource_type));
    // The environment must be set before load_config_from_env runs, because that call reads the
    // credentials and region from it.
    AwsEnvGuard guard = apply_aws_env_with_guard(identity.profile, identity.access_key_id,
                                                 identity.secret_access_key, finding.region, identity.session_token);
    const aws::AwsStatus done = guarded_aws_call(
        [&]() -> aws::AwsStatus {
            const aws::SdkConfig config = aws::load_config_from_env();
            // The scanner is built inside the guarded lambda so that a failure while building it
            // reaches the error handler below, not only failures of the call.
            const aws::Scanner scanner = aws::make_scanner(config, finding.region, {}, 2.0, 5.0, 7);
            return (*call)(scanner, finding.id);
        },
        [](std::string error) -> aws::AwsStatus { return aws::aws_fail(aws::ErrorKind::Construction, std::move(error)); });
    if (!done) return providers::Deletion::failed(done.error().detail());
    return providers::Deletion::deleted();
}

}  // namespace ovt::cleanup
