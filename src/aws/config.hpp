#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "aws/error.hpp"
#include "aws/sigv4.hpp"
#include "net/http_client.hpp"
#include "util/result.hpp"

// The AWS configuration of one identity, loaded from the program's
// environment copy and the AWS profile files, and the endpoints of the
// services the program calls.
namespace ovt::aws {

struct ServiceInfo {
    std::string_view signing_name;  // SigV4 service name
    std::string_view host_prefix;   // "<prefix>.<region>.amazonaws.com"
    std::string_view env_suffix;    // AWS_ENDPOINT_URL_<suffix>
    std::string_view endpoint_name;  // net::endpoints entry
    std::string_view api_version;    // query protocol Version
};

namespace services {
extern const ServiceInfo ec2;
extern const ServiceInfo rds;
extern const ServiceInfo elbv2;
extern const ServiceInfo cloudwatch;
extern const ServiceInfo logs;
extern const ServiceInfo sts;
extern const ServiceInfo s3;
extern const ServiceInfo sso;
extern const ServiceInfo sso_oidc;
}  // namespace services

struct Endpoint {
    std::string base_url;  // no trailing "/"
    bool custom = false;   // an override (S3 then uses path-style addresses)
};

// AWS_ENDPOINT_URL_<SERVICE>, then AWS_ENDPOINT_URL (both from the environment
// copy), then the net::endpoints entry of the service, then the public
// address of the region. The region is checked before it becomes a host name.
Result<Endpoint> resolve_endpoint(const ServiceInfo& service, std::string_view region);

// Files of the shared configuration: AWS_CONFIG_FILE / AWS_SHARED_CREDENTIALS_FILE,
// else ~/.aws/config and ~/.aws/credentials.
std::filesystem::path shared_config_file();
std::filesystem::path shared_credentials_file();

struct SdkConfig {
    std::optional<std::string> region;
    std::string profile;                 // the profile the identity came from; empty for environment keys
    AwsResult<Credentials> credentials;  // the error when no identity could be resolved
    std::shared_ptr<const net::HttpClient> http;
};

// Loads the configuration the way the AWS tools do, from the environment copy:
// region from AWS_REGION, AWS_DEFAULT_REGION, then the profile's "region";
// credentials from AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY (with
// AWS_SESSION_TOKEN or AWS_SECURITY_TOKEN), else the profile named by
// AWS_PROFILE (or "default"): a role to assume (role_arn with source_profile
// or credential_source = Environment, through STS AssumeRole), single sign-on
// (sso_session or sso_start_url, through the cached token and the SSO portal,
// refreshing the token through SSO-OIDC when it has expired), or the keys of
// its credentials or config section. The HTTP client takes its proxy from the
// environment copy as it stands.
SdkConfig load_config_from_env();

}  // namespace ovt::aws
