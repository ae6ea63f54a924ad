/*
 * Locates the kubeconfig file, reads it under a size limit, and parses its YAML into a
 * KubeconfigSummary. The summary holds current-context and each named context's cluster, user and
 * namespace. Shape checks throw ShapeError with a field path and YAML position.
 * parse_kubeconfig_summary turns that and yaml-cpp exceptions into failed Results, so nothing
 * throws past it. resolve_active_context and resolve_active_context_source pick a context by the
 * same precedence. assess_kubeconfig_readiness adds warnings and a provider guess to build the
 * KubeconfigReadiness that to_json writes out.
 */
#include "k8s/kubeconfig.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unistd.h>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "json/writer.hpp"
#include "platform/env.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace ovt {

namespace {

std::optional<fs::path> home_directory() {
    auto home = platform::env::get_nonempty("HOME");
    if (!home) return std::nullopt;
    return fs::path(*home);
}

}  // namespace

fs::path default_kubeconfig_path() {
    // Without HOME, the path is relative to the working directory.
    if (auto home = home_directory()) return *home / ".kube" / "config";
    return fs::path(".kube") / "config";
}

fs::path resolve_kubeconfig_path(std::optional<std::string_view> path) {
    if (!path) return default_kubeconfig_path();
    const std::string trimmed = text::trim(*path);
    if (trimmed.empty()) return default_kubeconfig_path();
    // Only a leading "~" or "~/" is expanded. With HOME=/h, "  ~/k/cfg " becomes /h/k/cfg. When
    // HOME is unset the text is kept literally, tilde included.
    if (trimmed == "~") {
        if (auto home = home_directory()) return *home;
        return fs::path("~");
    }
    if (trimmed.size() > 1 && trimmed.starts_with("~/")) {
        if (auto home = home_directory()) return *home / trimmed.substr(2);
    }
    return fs::path(trimmed);
}

}  // namespace ovt

namespace ovt::k8s {

namespace {

// Kubeconfigs are small; this keeps a wrong path (a device, a huge file) from
// exhausting memory.
constexpr std::size_t kMaxKubeconfigBytes = 16u * 1024u * 1024u;

// A shape error of the document, with the place it was found.
struct ShapeError {
    // Thrown only while reading the parsed tree, and caught in parse_kubeconfig_summary.
    std::string message;
};

std::string at_mark(const YAML::Mark& mark) {
    if (mark.is_null()) return {};
    // yaml-cpp marks are zero-based, so one is added to show the line and column a person would
    // count.
    return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
}

[[noreturn]] void shape_fail(std::string_view where, std::string_view what, const YAML::Node& node) {
    throw ShapeError{fmt::format("{}{}{}", where.empty() ? std::string() : std::string(where) + ": ", what,
                                 at_mark(node.Mark()))};
}

const char* type_name(const YAML::Node& node) {
    switch (node.Type()) {
        case YAML::NodeType::Null: return "null";
        case YAML::NodeType::Scalar: return "a scalar";
        case YAML::NodeType::Sequence: return "a sequence";
        case YAML::NodeType::Map: return "a mapping";
        // Undefined nodes, which yaml-cpp gives for absent members, fall here.
        default: return "nothing";
    }
}

// The mapping's members by key; a key given twice is an error.
std::vector<std::pair<std::string, YAML::Node>> mapping_members(const YAML::Node& map, std::string_view where) {
    std::vector<std::pair<std::string, YAML::Node>> members;
    std::set<std::string, std::less<>> seen;
    for (auto it = map.begin(); it != map.end(); ++it) {
        // Keys that are not scalars are skipped without an error and cannot be looked up.
        if (!it->first.IsScalar()) continue;
        const std::string key = it->first.Scalar();
        // The transparent comparator lets the set be searched without building extra strings. A
        // repeated key fails at the mark of its second occurrence.
        if (!seen.insert(key).second) shape_fail(where, fmt::format("duplicate key `{}`", key), it->first);
        members.emplace_back(key, it->second);
    }
    return members;
}

std::optional<YAML::Node> member(const std::vector<std::pair<std::string, YAML::Node>>& members,
                                 std::string_view key) {
    // A linear scan is enough because duplicates were already rejected, so the first match is the
    // only one.
    for (const auto& [k, v] : members)
        if (k == key) return v;
    return std::nullopt;
}

std::string required_text(const std::vector<std::pair<std::string, YAML::Node>>& members, std::string_view key,
                          std::string_view where, const YAML::Node& parent) {
    auto value = member(members, key);
    // A missing field is reported at the parent's mark, and a wrongly typed one at the value's own
    // mark. A YAML null such as "name:" is reported as type null.
    if (!value) shape_fail(where, fmt::format("missing field `{}`", key), parent);
    if (!value->IsScalar())
        shape_fail(where, fmt::format("field `{}`: invalid type: {}, expected a string", key, type_name(*value)),
                   *value);
    return value->Scalar();
}

std::optional<std::string> optional_text(const std::vector<std::pair<std::string, YAML::Node>>& members,
                                         std::string_view key, std::string_view where) {
    auto value = member(members, key);
    // Unlike required_text, an explicit null counts the same as an absent key.
    if (!value || value->IsNull()) return std::nullopt;
    if (!value->IsScalar())
        shape_fail(where, fmt::format("field `{}`: invalid type: {}, expected a string", key, type_name(*value)),
                   *value);
    return value->Scalar();
}

KubeconfigContextRef read_named_context(const YAML::Node& node, std::size_t index) {
    // The index in the path points the message at the offending list entry.
    const std::string where = fmt::format("contexts[{}]", index);
    if (!node.IsMap()) shape_fail(where, fmt::format("invalid type: {}, expected a mapping", type_name(node)), node);
    const auto members = mapping_members(node, where);
    KubeconfigContextRef ref;
    ref.name = required_text(members, "name", where, node);
    auto body = member(members, "context");
    if (!body) shape_fail(where, "missing field `context`", node);
    const std::string body_where = where + ".context";
    if (!body->IsMap())
        shape_fail(body_where, fmt::format("invalid type: {}, expected a mapping", type_name(*body)), *body);
    const auto body_members = mapping_members(*body, body_where);
    ref.cluster = required_text(body_members, "cluster", body_where, *body);
    ref.user = required_text(body_members, "user", body_where, *body);
    ref.namespace_ = optional_text(body_members, "namespace", body_where);
    return ref;
}

KubeconfigSummary read_summary(const YAML::Node& root) {
    if (!root.IsMap())
        shape_fail("", fmt::format("invalid type: {}, expected a mapping at the top level", type_name(root)), root);
    // Only current-context and contexts are read; other top-level keys are accepted and ignored.
    const auto members = mapping_members(root, "");
    KubeconfigSummary summary;
    summary.current_context = optional_text(members, "current-context", "");
    // An absent or null contexts key leaves the list empty instead of failing.
    if (auto contexts = member(members, "contexts"); contexts && !contexts->IsNull()) {
        if (!contexts->IsSequence())
            shape_fail("contexts", fmt::format("invalid type: {}, expected a sequence", type_name(*contexts)),
                       *contexts);
        summary.contexts.reserve(contexts->size());
        for (std::size_t i = 0; i < contexts->size(); ++i) summary.contexts.push_back(read_named_context((*contexts)[i], i));
    }
    return summary;
}

bool has_context_named(const KubeconfigSummary& summary, std::string_view name) {
    for (const auto& c : summary.contexts)
        if (c.name == name) return true;
    return false;
}

// With repeated context names, the first one in file order wins.
const KubeconfigContextRef* first_named(const KubeconfigSummary& summary, std::string_view name) {
    for (const auto& c : summary.contexts)
        if (c.name == name) return &c;
    return nullptr;
}

}  // namespace

Result<KubeconfigSummary> load_kubeconfig_summary(const fs::path& path) {
    auto read_error = [&](std::string_view why) {
        return fail(fmt::format("failed to read kubeconfig '{}': {}", path.string(), why));
    };
    // O_CLOEXEC keeps the descriptor from leaking into child processes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return read_error(std::strerror(errno));
    std::string content;
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            // An interrupted read is retried rather than reported.
            if (errno == EINTR) continue;
            // errno is saved first because close may overwrite it.
            const int err = errno;
            ::close(fd);
            return read_error(std::strerror(err));
        }
        content.append(buffer.data(), static_cast<std::size_t>(n));
        // The check follows each append, so at most the limit plus one 64 KiB chunk is ever held.
        if (content.size() > kMaxKubeconfigBytes) {
            ::close(fd);
            return read_error("file is larger than 16 MiB");
        }
    }
    ::close(fd);
    // Malformed UTF-8 is rejected before yaml-cpp sees the text.
    if (!text::is_valid_utf8(content)) return read_error("stream did not contain valid UTF-8");
    return parse_kubeconfig_summary(content);
}

Result<KubeconfigSummary> parse_kubeconfig_summary(std::string_view text) {
    auto invalid = [](std::string_view why) { return fail(fmt::format("invalid kubeconfig yaml: {}", why)); };
    try {
        const std::vector<YAML::Node> documents = YAML::LoadAll(std::string(text));
        // An empty string, or one holding only comments, yields no documents.
        if (documents.empty()) return invalid("the document is empty");
        // Files joined with "---" separators are rejected, not merged.
        if (documents.size() > 1) return invalid("expected a single document, found more than one");
        return read_summary(documents.front());
    } catch (const ShapeError& e) {
        return invalid(e.message);
    } catch (const YAML::Exception& e) {
        return invalid(fmt::format("{}{}", e.msg, at_mark(e.mark)));
    }
}

const KubeconfigContextRef* resolve_active_context(const KubeconfigSummary& summary,
                                                   std::optional<std::string_view> requested) {
    // A requested name that does not exist falls through to current-context, and then to the first
    // context.
    if (requested)
        if (auto* c = first_named(summary, *requested)) return c;
    if (summary.current_context)
        if (auto* c = first_named(summary, *summary.current_context)) return c;
    if (summary.contexts.empty()) return nullptr;
    // This returns null exactly when there are no contexts, since each earlier check needs a
    // matching entry.
    return &summary.contexts.front();
}

// Follows the same order as resolve_active_context, so the label always names the rule that chose
// the returned context.
std::string resolve_active_context_source(const KubeconfigSummary& summary, std::optional<std::string_view> requested) {
    if (requested && has_context_named(summary, *requested)) return "preferred";
    if (summary.current_context && has_context_named(summary, *summary.current_context)) return "current_context";
    if (!summary.contexts.empty()) return "first_context";
    return "none";
}

KubeconfigReadiness assess_kubeconfig_readiness(const KubeconfigSummary& summary,
                                                std::optional<std::string_view> requested) {
    const KubeconfigContextRef* active = resolve_active_context(summary, requested);
    KubeconfigReadiness readiness;
    readiness.provider_hint = infer_cluster_provider(active);
    readiness.active_context_source = resolve_active_context_source(summary, requested);
    if (summary.contexts.empty()) readiness.warnings.emplace_back("kubeconfig has no contexts");
    // Warnings do not block. If "dev" is requested but missing and current-context "prod" exists,
    // the status is ready with source current_context, plus a warning about "dev".
    if (requested && !has_context_named(summary, *requested))
        readiness.warnings.push_back(fmt::format("requested context '{}' was not found", *requested));
    if (!summary.current_context)
        readiness.warnings.emplace_back("kubeconfig has no current-context");
    else if (!has_context_named(summary, *summary.current_context))
        readiness.warnings.push_back(fmt::format("current-context '{}' was not found", *summary.current_context));
    // Status is blocked only when the file has no contexts at all.
    readiness.status = active ? "ready" : "blocked";
    return readiness;
}

std::string infer_cluster_provider(const KubeconfigContextRef* context) {
    if (!context) return "unknown";
    // Name, cluster and user are joined and lowercased. eks is tested first, so a text containing
    // both "eks" and "gke" counts as eks.
    const std::string haystack = text::ascii_lower(fmt::format("{} {} {}", context->name, context->cluster, context->user));
    auto has = [&](std::string_view marker) { return haystack.find(marker) != std::string::npos; };
    if (has("eks")) return "eks";
    if (has("gke") || has("container.googleapis.com")) return "gke";
    if (has("aks") || has("azmk8s.io")) return "aks";
    return "generic";
}

nlohmann::ordered_json to_json(const KubeconfigReadiness& readiness) {
    // ordered_json keeps the keys in the order written here.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["status"] = readiness.status;
    out["provider_hint"] = readiness.provider_hint;
    out["active_context_source"] = readiness.active_context_source;
    out["warnings"] = readiness.warnings;
    return out;
}

nlohmann::ordered_json to_json(const KubeconfigContextRef& context) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["name"] = context.name;
    out["cluster"] = context.cluster;
    out["user"] = context.user;
    // An absent namespace is written as null rather than left out.
    out["namespace"] = json::text_or_null(context.namespace_);
    return out;
}

nlohmann::ordered_json to_json(const std::vector<KubeconfigContextRef>& contexts) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& c : contexts) out.push_back(to_json(c));
    return out;
}

}  // namespace ovt::k8s
