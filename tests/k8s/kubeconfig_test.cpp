/*
 * Tests for kubeconfig handling: resolving the path against HOME, parsing YAML into a summary of
 * named contexts, loading it from disk with bounded reads, choosing the active context and its
 * provider hint, and writing JSON. The helpers build summaries either by parsing text or directly,
 * so the readiness and provider rules are checked without touching files. The cases act as the
 * specification: context order, warning texts and error prefixes are all compared exactly.
 */
#include "k8s/kubeconfig.hpp"

#include <gtest/gtest.h>

#include "fakes/tools/fake_tools.hpp"
#include "platform/env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace ovt;
using namespace ovt::k8s;

namespace {

// Dereferences HOME without a check, so every test that calls it needs HOME to be set; the test
// that unsets HOME does not call it.
fs::path home() { return fs::path(*platform::env::get("HOME")); }

// A parse failure is recorded as a test failure carrying the parser's message. An empty summary is
// then returned so the calling test can go on with its other checks.
KubeconfigSummary parse_ok(std::string_view yaml) {
    auto summary = parse_kubeconfig_summary(yaml);
    EXPECT_TRUE(summary.has_value()) << summary.error();
    return summary.value_or(KubeconfigSummary{});
}

// Each name n gets cluster 'cluster-n', user 'user-n' and no namespace, so {"dev"} gives {"dev",
// "cluster-dev", "user-dev", none}. None of these fillers carries a provider marker, so the
// provider hint for them is 'generic'.
KubeconfigSummary with_contexts(std::initializer_list<std::string> names, std::optional<std::string> current) {
    KubeconfigSummary s;
    for (const auto& n : names) s.contexts.push_back({n, "cluster-" + n, "user-" + n, std::nullopt});
    s.current_context = std::move(current);
    return s;
}

}  // namespace

TEST(KubeconfigPath, ResolvesAgainstHome) {
    struct Case {
        std::optional<std::string_view> input;
        fs::path expected;
    };
    // Input is trimmed of spaces, tabs and newlines first. Absent or blank input gives
    // HOME/.kube/config. Only a bare '~' or a '~/' prefix is expanded, so '~admin/config' stays
    // literal and relative paths stay relative.
    const Case cases[] = {
        {std::nullopt, home() / ".kube" / "config"},
        {"   ", home() / ".kube" / "config"},
        {" ~/k8s/dev.yaml ", home() / "k8s" / "dev.yaml"},
        {"~", home()},
        {"~admin/config", "~admin/config"},
        {"\t/etc/kube/config\n", "/etc/kube/config"},
        {"clusters/lab.yaml", "clusters/lab.yaml"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_kubeconfig_path(c.input), c.expected) << (c.input ? *c.input : "<none>");
}

TEST(KubeconfigPath, WithoutHomeStaysRelativeOrLiteral) {
    // With HOME unset, the default becomes the relative path .kube/config and tildes are left
    // unexpanded; neither case is an error.
    ovt::testing::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(default_kubeconfig_path(), fs::path(".kube/config"));
    EXPECT_EQ(resolve_kubeconfig_path(std::nullopt), fs::path(".kube/config"));
    EXPECT_EQ(resolve_kubeconfig_path("~/k8s/dev.yaml"), fs::path("~/k8s/dev.yaml"));
    EXPECT_EQ(resolve_kubeconfig_path("~"), fs::path("~"));
}

TEST(KubeconfigParse, ReadsContextsInOrderAndIgnoresCredentials) {
    const auto s = parse_ok(R"(apiVersion: v1
kind: Config
clusters:
- name: prod-cluster
  cluster: {server: "https://10.0.0.1", certificate-authority-data: AAAA}
users:
- name: admin
  user: {token: secret-token}
contexts:
- name: prod
  context:
    cluster: prod-cluster
    user: admin
    namespace: payments
- name: dev
  context: {cluster: dev-cluster, user: dev, extra: ignored}
- name: prod
  context: {cluster: other, user: admin, namespace: ~}
current-context: dev
preferences: {}
)");
    // Contexts keep file order and duplicates are kept. A YAML null namespace ('~') and an absent
    // one both become nullopt, and unknown keys such as 'extra' are ignored. The summary holds no
    // cluster or user credentials.
    ASSERT_EQ(s.contexts.size(), 3u);
    EXPECT_EQ(s.contexts[0], (KubeconfigContextRef{"prod", "prod-cluster", "admin", "payments"}));
    EXPECT_EQ(s.contexts[1], (KubeconfigContextRef{"dev", "dev-cluster", "dev", std::nullopt}));
    EXPECT_EQ(s.contexts[2], (KubeconfigContextRef{"prod", "other", "admin", std::nullopt}));
    EXPECT_EQ(s.current_context, "dev");
    // Two contexts of one name: the first is chosen.
    EXPECT_EQ(resolve_active_context(s, "prod"), &s.contexts[0]);
}

TEST(KubeconfigParse, NoContextsKeyOrNullGivesEmptySummary) {
    // A missing contexts key and an explicit null both give an empty list rather than an error.
    for (const char* yaml : {"clusters: []\nusers: []\n", "contexts: null\ncurrent-context: ''\n"}) {
        const auto s = parse_ok(yaml);
        EXPECT_TRUE(s.contexts.empty()) << yaml;
    }
    // A bare 'contexts:' key is accepted too. current-context '' stays an empty string, while a
    // bare key (YAML null) becomes nullopt, and the readiness cases below treat these two
    // differently.
    EXPECT_EQ(parse_ok("contexts:\ncurrent-context: ''\n").current_context, "");
    EXPECT_EQ(parse_ok("contexts: []\ncurrent-context:\n").current_context, std::nullopt);
}

TEST(KubeconfigParse, ShapeErrorsRejectTheWholeFile) {
    struct Case {
        const char* yaml;
        const char* fragment;
    };
    // Any wrong field shape rejects the whole file instead of skipping the bad entry. Duplicate
    // keys are errors rather than last-wins. An empty or comment-only document reports 'empty', a
    // second document is refused, and a syntax error names a line.
    const Case cases[] = {
        {"contexts:\n- name: a\n  context: {cluster: c}\n", "missing field `user`"},
        {"contexts:\n- context: {cluster: c, user: u}\n", "missing field `name`"},
        {"contexts:\n- name: a\n", "missing field `context`"},
        {"contexts:\n- name: a\n  context: {cluster: c, user: [u]}\n", "field `user`: invalid type: a sequence"},
        {"contexts:\n- name: a\n  context: {cluster: c, user: u, user: v}\n", "duplicate key `user`"},
        {"current-context: a\ncurrent-context: b\n", "duplicate key `current-context`"},
        {"contexts: {a: 1}\n", "contexts: invalid type: a mapping, expected a sequence"},
        {"- a\n- b\n", "expected a mapping"},
        {"", "empty"},
        {"# only a comment\n", "empty"},
        {"contexts: []\n---\ncontexts: []\n", "more than one"},
        {"contexts: [\n", "line"},
    };
    for (const auto& c : cases) {
        auto s = parse_kubeconfig_summary(c.yaml);
        ASSERT_FALSE(s.has_value()) << c.yaml;
        // Parse errors share one prefix, distinct from the 'failed to read kubeconfig' prefix that
        // load errors use.
        EXPECT_TRUE(s.error().starts_with("invalid kubeconfig yaml: ")) << s.error();
        EXPECT_NE(s.error().find(c.fragment), std::string::npos) << s.error();
    }
}

TEST(KubeconfigLoad, ReadFailuresNameThePath) {
    ovt::testing::TempDir dir;
    const auto missing = dir / "missing.yaml";
    EXPECT_EQ(load_kubeconfig_summary(missing).error(),
              "failed to read kubeconfig '" + missing.string() + "': No such file or directory");
    EXPECT_EQ(load_kubeconfig_summary(dir.path()).error(),
              "failed to read kubeconfig '" + dir.path().string() + "': Is a directory");
    // Bytes that are not valid UTF-8 fail in the read step, with the read prefix, before any YAML
    // is parsed.
    const auto binary = ovt::testing::write_file(dir / "bad.yaml", "contexts: []\n# \xff\xfe\n");
    EXPECT_TRUE(load_kubeconfig_summary(binary).error().starts_with("failed to read kubeconfig '" + binary.string() + "': "));

    // An endless device ends in an error, not in memory exhaustion.
    EXPECT_EQ(load_kubeconfig_summary("/dev/zero").error(),
              "failed to read kubeconfig '/dev/zero': file is larger than 16 MiB");

    const auto good = ovt::testing::write_file(dir / "good.yaml", "contexts:\n- name: a\n  context: {cluster: c, user: u}\n");
    auto s = load_kubeconfig_summary(good);
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->contexts.size(), 1u);
}

TEST(KubeconfigReadiness, ChoiceSourceAndWarnings) {
    struct Case {
        const char* label;
        KubeconfigSummary summary;
        std::optional<std::string_view> requested;
        std::optional<std::string> active;
        std::string source;
        std::string status;
        std::vector<std::string> warnings;
    };
    // The choice goes in this order. A requested name found verbatim wins ('preferred'); failing
    // that, a found current-context ('current_context'); failing that, the first context
    // ('first_context'). With no contexts the source is 'none' and the status 'blocked'. Requested
    // names are not trimmed, so ' prod' is missed. Warnings come as: no contexts, requested not
    // found, then current-context absent or not found.
    const Case cases[] = {
        {"no contexts, no current", with_contexts({}, std::nullopt), std::nullopt, std::nullopt, "none", "blocked",
         {"kubeconfig has no contexts", "kubeconfig has no current-context"}},
        {"no contexts, requested", with_contexts({}, "x"), "prod", std::nullopt, "none", "blocked",
         {"kubeconfig has no contexts", "requested context 'prod' was not found", "current-context 'x' was not found"}},
        {"empty current-context", with_contexts({"a", "b"}, ""), std::nullopt, "a", "first_context", "ready",
         {"current-context '' was not found"}},
        {"requested missing", with_contexts({"dev", "prod"}, "prod"), "staging", "prod", "current_context", "ready",
         {"requested context 'staging' was not found"}},
        {"requested with blanks", with_contexts({"dev", "prod"}, "dev"), " prod", "dev", "current_context", "ready",
         {"requested context ' prod' was not found"}},
        {"requested found", with_contexts({"dev", "prod"}, "dev"), "prod", "prod", "preferred", "ready", {}},
        {"current found", with_contexts({"dev", "prod"}, "prod"), std::nullopt, "prod", "current_context", "ready", {}},
        {"no current-context", with_contexts({"dev"}, std::nullopt), std::nullopt, "dev", "first_context", "ready",
         {"kubeconfig has no current-context"}},
    };
    for (const auto& c : cases) {
        const auto* active = resolve_active_context(c.summary, c.requested);
        EXPECT_EQ(active ? std::optional<std::string>(active->name) : std::nullopt, c.active) << c.label;
        const auto r = assess_kubeconfig_readiness(c.summary, c.requested);
        EXPECT_EQ(r.active_context_source, c.source) << c.label;
        EXPECT_EQ(r.status, c.status) << c.label;
        EXPECT_EQ(r.warnings, c.warnings) << c.label;
        // The hint follows the chosen context: 'generic' for these provider-neutral names, and
        // 'unknown' when no context is chosen.
        EXPECT_EQ(r.provider_hint, active ? "generic" : "unknown") << c.label;
    }
}

TEST(KubeconfigReadiness, ProviderHintFromNameClusterAndUser) {
    struct Case {
        KubeconfigContextRef context;
        const char* hint;
    };
    // Hints come from case-insensitive substring matches on name, cluster and user, never on
    // namespace. So 'weeks-report' reads as EKS and 'Prod-AKS' as AKS, and 'gke-and-eks' gives
    // EKS, which shows the EKS check wins over GKE. A context matching nothing gives 'generic'.
    const Case cases[] = {
        {{"prod", "arn:aws:eks:eu-west-1:123456789012:cluster/main", "admin", std::nullopt}, "eks"},
        {{"prod", "gke_demo_europe-west1_main", "gke_demo_europe-west1_main", std::nullopt}, "gke"},
        {{"lab", "container.googleapis.com/projects/x", "u", std::nullopt}, "gke"},
        {{"weeks-report", "lab", "lab", std::nullopt}, "eks"},
        {{"Prod-AKS", "lab", "lab", std::nullopt}, "aks"},
        {{"lab", "main-dns-1a2b3c.hcp.westeurope.azmk8s.io", "u", std::nullopt}, "aks"},
        {{"minikube", "minikube", "minikube", std::nullopt}, "generic"},
        {{"gke-and-eks", "c", "u", std::nullopt}, "eks"},
        {{"lab", "c", "u", "eks-namespace"}, "generic"},
    };
    for (const auto& c : cases) EXPECT_EQ(infer_cluster_provider(&c.context), c.hint) << c.context.name;
    EXPECT_EQ(infer_cluster_provider(nullptr), "unknown");
}

TEST(KubeconfigJson, FieldsInDeclarationOrder) {
    const auto s = with_contexts({"a"}, "zz");
    // Keys come out in struct declaration order, not sorted. An absent namespace is written as
    // JSON null rather than being left out.
    EXPECT_EQ(to_json(assess_kubeconfig_readiness(s, std::nullopt)).dump(),
              R"({"status":"ready","provider_hint":"generic","active_context_source":"first_context",)"
              R"("warnings":["current-context 'zz' was not found"]})");
    const std::vector<KubeconfigContextRef> contexts{{"a", "c", "u", std::nullopt}, {"b", "c2", "u2", "ns"}};
    EXPECT_EQ(to_json(contexts).dump(),
              R"([{"name":"a","cluster":"c","user":"u","namespace":null},)"
              R"({"name":"b","cluster":"c2","user":"u2","namespace":"ns"}])");
}
