/*
 * Runs a loopback HTTP or HTTPS server on its own thread for tests, answering every request
 * through one dispatch lambda. Each request goes from httplib into record(), which builds a
 * RecordedRequest. It then goes to handle(), which appends it to the shared log, picks a handler
 * by method and path or falls back, and may hold the answer in hold(). One mutex guards the
 * routes, fallback, request log and stop flag, and one condition variable wakes both request
 * waiters and held replies. For HTTPS the constructor first makes a self-signed certificate and
 * writes it as PEM into a temporary folder before building the server.
 */
#include "fakes/http_server.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>

#include <atomic>
#include <random>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace ovt::fakes {

namespace {

// Compares byte by byte with only ASCII A–Z folded, so header names match regardless of case while
// all other bytes must be equal.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Turns each "%hh" with two hex digits into one byte and copies everything else as is, including a
// "%" not followed by two hex digits and "+". For example "/a%20b%zz" becomes "/a b%zz".
std::string percent_decode(std::string_view s) {
    std::string out;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Owners that free the key and certificate when they leave scope, so a throw halfway through
// make_certificate leaks neither.
struct Pkey {
    EVP_PKEY* p = nullptr;
    ~Pkey() { EVP_PKEY_free(p); }
};
struct Cert {
    X509* x = nullptr;
    ~Cert() { X509_free(x); }
};

// The context names the certificate as both issuer and subject, which the "hash" subject key
// identifier needs in order to read the public key; the key must therefore be set before that
// extension is added.
void add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("fake server: cannot build a certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A self-signed P-256 certificate for 127.0.0.1 and localhost, valid for a day,
// named `common_name`.
void make_certificate(Pkey& key, Cert& cert, const std::string& common_name) {
    key.p = EVP_EC_gen("P-256");
    cert.x = X509_new();
    if (!key.p || !cert.x) throw std::runtime_error("fake server: cannot make a key");
    // Version value 2 means an X.509 v3 certificate, which the extensions below require.
    X509_set_version(cert.x, 2);
    // Masked to 31 bits so the serial stays positive.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.x), static_cast<long>(std::random_device{}() & 0x7fffffff));
    // Valid from an hour in the past until a day ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.x), 86400);
    X509_set_pubkey(cert.x, key.p);
    X509_NAME* name = X509_get_subject_name(cert.x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    // Issuer equals subject, making it self-signed; CA:TRUE and keyCertSign let a client load this
    // file as its trust anchor.
    X509_set_issuer_name(cert.x, name);
    add_extension(cert.x, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.x, NID_key_usage, "critical,digitalSignature,keyCertSign");
    add_extension(cert.x, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert.x, NID_subject_key_identifier, "hash");
    if (X509_sign(cert.x, key.p, EVP_sha256()) == 0) throw std::runtime_error("fake server: cannot sign the certificate");
}

// Serialises into a memory BIO and copies the bytes into a string before BIO_free, since data
// points into the BIO's own buffer.
void write_pem(const Cert& cert, const std::filesystem::path& path) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert.x);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    testing::write_file(path, std::string(data, static_cast<std::size_t>(len)));
    BIO_free(bio);
}

// Splits the raw target at the first "?": "/a%20b?x=1&y" gives path "/a%20b", query "x=1&y" and
// decoded_path "/a b"; with no "?" the query is empty. Params and headers come from httplib's
// parsed request with duplicates kept.
RecordedRequest record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    const std::string& target = req.target.empty() ? req.path : req.target;
    const auto q = target.find('?');
    r.path = target.substr(0, q);
    r.query = q == std::string::npos ? std::string() : target.substr(q + 1);
    r.decoded_path = percent_decode(r.path);
    for (const auto& [k, v] : req.params) r.params.emplace(k, v);
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    r.body = req.body;
    r.remote_addr = req.remote_addr;
    return r;
}

// Upper bound for any held reply, so a never_answer or a long delay stalls a request for at most a
// minute.
constexpr auto kLongestHold = std::chrono::seconds(60);

}  // namespace

// Returns the first matching header in arrival order.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

// When a name repeats, multimap::find may land on any of its values.
std::optional<std::string> RecordedRequest::param(std::string_view name) const {
    const auto it = params.find(std::string(name));
    if (it == params.end()) return std::nullopt;
    return it->second;
}

Reply Reply::json(const nlohmann::json& body, int status) {
    Reply r;
    r.status = status;
    r.body = body.dump();
    return r;
}

Reply Reply::text(std::string body, int status, std::string content_type) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

// The body stays empty, so dispatch sets no content for a redirect.
Reply Reply::redirect(std::string location, int status) {
    Reply r;
    r.status = status;
    r.content_type = "text/plain";
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

FakeHttpServer::FakeHttpServer(FakeOptions options) : options_(options) {
    // A peer that hangs up while a TLS reply is written must not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    fallback_ = Reply::json({{"error", "no reply scripted"}}, 404);

    if (options_.https) {
        Pkey key;
        Cert cert;
        make_certificate(key, cert, options_.common_name);
        dir_ = std::make_unique<testing::TempDir>();
        ca_file_ = dir_->path() / "fake-ca.pem";
        write_pem(cert, ca_file_);
        server_ = std::make_unique<httplib::SSLServer>(cert.x, key.p);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    if (!server_->is_valid()) throw std::runtime_error("fake server: cannot set up the server");
    // Idle keep-alive connections are dropped after one second.
    server_->set_keep_alive_timeout(1);

    // Runs on httplib's worker threads, possibly several at once; shared state is touched only
    // inside handle() under the mutex. An empty body skips set_content, so such replies carry no
    // body or Content-Type from here.
    const auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
        const RecordedRequest rec = record(req);
        Reply reply;
        handle(rec, reply);
        // A plain 200 reply to a Range request is cut to the range by httplib (206).
        if (!(reply.status == 200 && !req.ranges.empty())) res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        if (!reply.body.empty()) res.set_content(reply.body, reply.content_type);
    };
    const std::string all = ".*";
    server_->Get(all, dispatch);
    server_->Post(all, dispatch);
    server_->Put(all, dispatch);
    server_->Patch(all, dispatch);
    server_->Delete(all, dispatch);
    server_->Options(all, dispatch);

    // Binding before the thread starts makes port_, and so base_url(), valid as soon as the
    // constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
    // Flips when listen_after_bind returns; if that happens before the server ever reports
    // running, listening failed, so the loop below joins the thread and throws.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([this, ended] {
        server_->listen_after_bind();
        ended->store(true);
    });
    // stop() only takes effect once the accept loop runs, which is at once
    // unless listening failed.
    while (!server_->is_running()) {
        if (ended->load()) {
            thread_.join();
            throw std::runtime_error("fake server: cannot listen");
        }
        std::this_thread::yield();
    }
}

FakeHttpServer::~FakeHttpServer() { stop(); }

// Setting stopping_ under the lock and notifying releases every reply held in hold() at once,
// before the server stops and the thread is joined. A second call finds the thread already joined.
void FakeHttpServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

void FakeHttpServer::on(std::string method, std::string path, Reply reply) {
    // The reply is captured once and copied out for each request.
    on(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeHttpServer::on(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    // One entry per method and path pair; a later call for the same pair replaces it.
    routes_.insert_or_assign({std::move(method), std::move(path)}, std::move(handler));
}

void FakeHttpServer::set_fallback(Reply reply) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(reply);
}

std::string FakeHttpServer::base_url() const {
    return std::string(options_.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string FakeHttpServer::url(std::string_view path_and_query) const {
    return base_url() + std::string(path_and_query);
}

// The handler is copied under the lock and run after it is released, so a handler may itself call
// on(), requests() or other locking methods without deadlock. Lookup tries the exact method first
// and, for HEAD, then the GET entry, so an explicit HEAD route wins. The notify wakes
// wait_for_requests once the request is logged.
void FakeHttpServer::handle(const RecordedRequest& request, Reply& reply) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        const std::string method = request.method == "HEAD" ? "GET" : request.method;
        auto it = routes_.find({request.method, request.path});
        if (it == routes_.end()) it = routes_.find({method, request.path});
        if (it != routes_.end())
            handler = it->second;
        else
            reply = fallback_;
    }
    changed_.notify_all();
    if (handler) reply = handler(request);
    hold(reply);
}

// Returns at once for an ordinary reply. Otherwise it waits for the delay capped at 60 s (a 90 s
// delay holds 60 s; never_answer holds the full 60 s) and ends early only when stopping_ is set.
// Wakeups from new requests fail the predicate and return it to waiting.
void FakeHttpServer::hold(const Reply& reply) {
    if (!reply.never_answer && reply.delay.count() <= 0) return;
    const auto wait = reply.never_answer ? std::chrono::duration_cast<std::chrono::milliseconds>(kLongestHold)
                                         : std::min(reply.delay, std::chrono::duration_cast<std::chrono::milliseconds>(kLongestHold));
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [this] { return stopping_; });
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::optional<RecordedRequest> FakeHttpServer::last_request() const {
    std::lock_guard lock(mutex_);
    if (requests_.empty()) return std::nullopt;
    return requests_.back();
}

std::size_t FakeHttpServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// Counts every request since the last clear_requests(); it is woken by each recorded request and
// returns true as soon as the count is reached.
bool FakeHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeHttpServer::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

}  // namespace ovt::fakes
