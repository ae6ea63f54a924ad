/*
 * Maps a service name to a base address by checking, in turn, a process-wide override map, a JSON
 * file named in the environment, and a fixed built-in table. Overrides sit behind a shared mutex,
 * so lookups can run concurrently while set_override and clear_overrides take it exclusively. The
 * file is opened and parsed afresh on each resolve, so edits apply at once, and a bad file fails
 * the lookup instead of falling back. Every path trims trailing slashes from the address it
 * returns.
 */
#include "net/endpoints.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <sstream>

#include "platform/env.hpp"

namespace ovt::net::endpoints {

namespace {

// Both views point at string literals in kBuiltin, so they never dangle.
struct Entry {
    std::string_view name;
    std::string_view url;
};

// One line per service; provider code adds its own entries here.
constexpr std::array kBuiltin{
    Entry{"akamai", "https://api.linode.com"},
    Entry{"azure_login", "https://login.microsoftonline.com"},
    Entry{"azure_management", "https://management.azure.com"},
    Entry{"alibaba", "https://{service}.aliyuncs.com"},
    Entry{"alibaba_oss", "https://oss-{region}.aliyuncs.com"},
    Entry{"huawei", "https://{service}.{region}.myhuaweicloud.com"},
    Entry{"huawei_obs", "https://obs.{region}.myhuaweicloud.com"},
    Entry{"huawei_obs_global", "https://obs.myhuaweicloud.com"},
    Entry{"tencent", "https://{service}.tencentcloudapi.com"},
    Entry{"tencent_cos", "https://service.cos.myqcloud.com"},
    Entry{"tencent_cos_bucket", "https://cos.{region}.myqcloud.com"},
    Entry{"cloudflare", "https://api.cloudflare.com"},
    Entry{"digitalocean", "https://api.digitalocean.com"},
    Entry{"gcp_compute", "https://compute.googleapis.com"},
    Entry{"gcp_container", "https://container.googleapis.com"},
    Entry{"gcp_recommender", "https://recommender.googleapis.com"},
    Entry{"gcp_storage", "https://storage.googleapis.com"},
    Entry{"gcp_token", "https://oauth2.googleapis.com/token"},
    Entry{"linode", "https://api.linode.com"},
    Entry{"proxy_test_target", "https://www.cloudflare.com"},
    Entry{"vultr", "https://api.vultr.com"},
    Entry{"civo", "https://api.civo.com"},
    Entry{"contabo", "https://api.contabo.com"},
    Entry{"contabo_auth", "https://auth.contabo.com/auth/realms/contabo/protocol/openid-connect/token"},
    Entry{"equinix", "https://api.equinix.com"},
    Entry{"exoscale", "https://api.exoscale.com"},
    Entry{"gcore", "https://api.gcore.com"},
    Entry{"hetzner", "https://api.hetzner.cloud"},
    Entry{"ibm", "https://{region}.iaas.cloud.ibm.com"},
    Entry{"ibm_iam", "https://iam.cloud.ibm.com"},
    Entry{"ibm_resource_controller", "https://resource-controller.cloud.ibm.com"},
    Entry{"ibm_cos", "https://s3.{region}.cloud-object-storage.appdomain.cloud"},
    Entry{"ionos", "https://api.ionos.com"},
    Entry{"oracle", "https://iaas.{region}.oraclecloud.com"},
    Entry{"oracle_objectstorage", "https://objectstorage.{region}.oraclecloud.com"},
    Entry{"leaseweb", "https://api.leaseweb.com"},
    Entry{"ovh", "https://eu.api.ovh.com"},
    Entry{"ovh_ca", "https://ca.api.ovh.com"},
    Entry{"ovh_us", "https://api.us.ovhcloud.com"},
    Entry{"rackspace", "https://dfw.servers.api.rackspacecloud.com"},
    Entry{"scaleway", "https://api.scaleway.com"},
    Entry{"upcloud", "https://api.upcloud.com"},
    Entry{"baidu", "https://{service}.{region}.baidubce.com"},
    Entry{"baidu_bos", "https://{region}.bcebos.com"},
    Entry{"volcengine", "https://open.volcengineapi.com"},
    Entry{"volcengine_tos_s3", "https://tos-s3-{region}.volces.com"},
    Entry{"volcengine_tos", "https://tos-{region}.volces.com"},
    Entry{"tianyi_regional", "https://ctapi-{region}.ctyun.cn"},
    Entry{"tianyi", "https://ctapi.ctyun.cn"},
    Entry{"tianyi_api", "https://api.ctyun.cn"},
    Entry{"tianyi_oos", "https://oos-{region}.ctyunapi.cn"},
    Entry{"telegram_bot_api", "https://api.telegram.org"},
    Entry{"whatsapp_graph_api", "https://graph.facebook.com"},
    // S3-compatible stores with an address of their own ("{}" takes the region).
    Entry{"minio", "http://127.0.0.1:9000"},
    Entry{"ceph", "http://127.0.0.1:7480"},
    Entry{"storj", "https://gateway.storjshare.io"},
    Entry{"wasabi", "https://s3.{}.wasabisys.com"},
    Entry{"backblaze", "https://s3.{}.backblazeb2.com"},
    Entry{"idrive", "https://s3.{}.idrivee2.com"},
    Entry{"cloudian", "https://s3.{}.cloudian.com"},
    Entry{"lyve", "https://s3.{}.lyvecloud.seagate.com"},
    Entry{"dreamhost", "https://objects-{}.dream.io"},
};

// The map uses std::less<> so a string_view name can be looked up without building a std::string.
struct Overrides {
    std::shared_mutex mutex;
    std::map<std::string, std::string, std::less<>> urls;
};

// Built on first use, so the map does not depend on the order in which static objects of different
// files are initialised.
Overrides& overrides() {
    static Overrides o;
    return o;
}

std::string without_trailing_slash(std::string url) {
    while (url.ends_with('/') && !url.ends_with("://")) url.pop_back();
    return url;
}

bool is_http_url(std::string_view url) {
    for (std::string_view scheme : {"http://", "https://"})
        if (url.size() > scheme.size() && url.starts_with(scheme)) return true;
    return false;
}

// The file's value for the name; an empty optional when the file has none.
Result<std::optional<std::string>> from_file(const std::string& path, std::string_view name) {
    // Opened in binary mode and read whole on every call.
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(fmt::format("cannot read the endpoints file {}: {}", path, std::strerror(errno)));
    std::ostringstream text;
    text << in.rdbuf();
    // With exceptions off, bad JSON yields a discarded value instead of throwing.
    const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return fail(fmt::format("the endpoints file {} is not a JSON object of names and addresses", path));
    const auto it = doc.find(std::string(name));
    // An absent name gives an empty optional, which lets resolve fall through to the built-in
    // table.
    if (it == doc.end()) return std::optional<std::string>{};
    // A present entry that is not a string, or not an http(s) address, is an error rather than a
    // fall-through.
    if (!it->is_string() || !is_http_url(it->get_ref<const std::string&>()))
        return fail(fmt::format("the endpoints file {} gives no http or https address for {}", path, name));
    return std::optional<std::string>{it->get<std::string>()};
}

}  // namespace

Result<std::string> resolve(std::string_view name) {
    {
        auto& o = overrides();
        // The shared lock covers only the map lookup; the block closes before the file is read.
        std::shared_lock lock(o.mutex);
        if (auto it = o.urls.find(name); it != o.urls.end()) return without_trailing_slash(it->second);
    }
    if (auto path = platform::env::get_nonempty("OVT_ENDPOINTS_FILE")) {
        // A file error ends the lookup here; only a file that lacks the name lets the built-in
        // table be tried.
        auto value = from_file(*path, name);
        if (!value) return fail(value.error());
        if (*value) return without_trailing_slash(**value);
    }
    // Linear scan in which the first entry with the name wins. Addresses holding "{region}",
    // "{service}" or "{}" markers are returned with the markers unchanged.
    for (const auto& e : kBuiltin)
        if (e.name == name) return without_trailing_slash(std::string(e.url));
    return fail(fmt::format("unknown endpoint: {}", name));
}

// The address is stored as given, without any check. A later call for the same name replaces it,
// and trailing slashes are removed only when resolve returns it.
void set_override(std::string_view name, std::string_view url) {
    auto& o = overrides();
    std::unique_lock lock(o.mutex);
    o.urls.insert_or_assign(std::string(name), std::string(url));
}

void clear_overrides() {
    auto& o = overrides();
    std::unique_lock lock(o.mutex);
    o.urls.clear();
}

// Lists only the built-in table, in its order; names from overrides or the file are not included.
std::vector<std::string> builtin_names() {
    std::vector<std::string> names;
    for (const auto& e : kBuiltin) names.emplace_back(e.name);
    return names;
}

}  // namespace ovt::net::endpoints
