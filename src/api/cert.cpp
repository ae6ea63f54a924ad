/*
 * Keeps a self-signed certificate and key for the local API in the app data folder.
 * ensure_local_api_self_signed_cert reuses the stored pair when both files are non-empty and read
 * back as a matching certificate and key; otherwise it makes a new pair. The new certificate's
 * subject-alternative names come from local_api_cert_names: the loopback names, the bind host, and
 * an outbound IPv4 address learned through a connected UDP socket. generate_self_signed_cert
 * returns a P-256 key and a SHA-256-signed X.509 v3 certificate as PEM text, and write_replacing
 * puts each on disk through a temporary file and a rename.
 */
#include "api/cert.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "log/log.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace ovt::api {

// These deleters let unique_ptr own the OpenSSL certificate and key, both in TlsMaterial and
// during generation.
void X509Deleter::operator()(X509* x) const { X509_free(x); }
void PkeyDeleter::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }

namespace {

constexpr const char* kCommonName = "Orvanta Hub local API";

struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// The oldest queued OpenSSL error as text (the queue is emptied).
std::string openssl_error(std::string_view what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    // With nothing queued, the result is just the caller's description.
    if (code == 0) return std::string(what);
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return fmt::format("{}: {}", what, buf);
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    // The pointer refers into the BIO's own memory, so the text is copied before the BIO is freed.
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

Result<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
    std::ostringstream s;
    s << in.rdbuf();
    // bad() catches a failure during the copy; an empty file reads as an empty string.
    if (in.bad()) return fail(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
    return s.str();
}

// Replaces `path` with `content` through a temporary file beside it; a
// private file is 0600, any other gets the default permissions.
Status write_replacing(const fs::path& path, std::string_view content, bool private_file) {
    const mode_t mode = private_file ? 0600 : 0666;
    // The temporary file sits beside the target, so the rename stays on one file system and
    // replaces the target in a single step.
    const fs::path tmp = path.string() + ".tmp";
    const auto failed = [&](int err) {
        ::unlink(tmp.c_str());
        return fail(fmt::format("failed to write {}: {}", path.string(), std::strerror(err)));
    };
    ::unlink(tmp.c_str());
    // O_NOFOLLOW refuses a symbolic link at the temporary path. The mode applies only when the
    // file is created, and the umask still reduces it.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return failed(errno);
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            // A write interrupted by a signal is retried, and a short write continues from where
            // it stopped.
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return failed(err);
        }
        done += static_cast<std::size_t>(n);
    }
    // fchmod sets 0600 on the private file whatever the umask allowed; fsync puts the content on
    // disk before the rename makes it visible.
    if ((private_file && ::fchmod(fd, 0600) != 0) || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return failed(err);
    }
    if (::close(fd) != 0) return failed(errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return failed(errno);
    return {};
}

bool non_empty_file(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // A missing file, an error or a size of zero all count as absent.
    return !ec && size > 0;
}

// Builds one subject-alternative name: text that parses as IPv4 (4 bytes) or IPv6 (16 bytes)
// becomes an IP entry, and anything else becomes a DNS entry. Returns nullptr with error set on
// failure; otherwise the caller owns the result.
GENERAL_NAME* san_entry(const std::string& name, std::string& error) {
    unsigned char ip[16];
    int ip_len = 0;
    if (::inet_pton(AF_INET, name.c_str(), ip) == 1) ip_len = 4;
    else if (::inet_pton(AF_INET6, name.c_str(), ip) == 1) ip_len = 16;

    GENERAL_NAME* gen = GENERAL_NAME_new();
    if (!gen) {
        error = openssl_error("cannot allocate a subject-alternative name");
        return nullptr;
    }
    if (ip_len > 0) {
        ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
        if (!octets || !ASN1_OCTET_STRING_set(octets, ip, ip_len)) {
            ASN1_OCTET_STRING_free(octets);
            GENERAL_NAME_free(gen);
            error = openssl_error("cannot encode an IP address");
            return nullptr;
        }
        // set0 hands octets over to gen, so freeing gen from here on frees both.
        GENERAL_NAME_set0_value(gen, GEN_IPADD, octets);
        return gen;
    }
    // DNS entries are IA5 strings, so any byte of 0x80 or above refuses the name; one UTF-8
    // accented letter is enough.
    for (const unsigned char c : name) {
        if (c >= 0x80) {
            GENERAL_NAME_free(gen);
            error = fmt::format("invalid DNS name `{}`: only ASCII is allowed", name);
            return nullptr;
        }
    }
    ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
    if (!dns || !ASN1_STRING_set(dns, name.data(), static_cast<int>(name.size()))) {
        ASN1_IA5STRING_free(dns);
        GENERAL_NAME_free(gen);
        error = openssl_error("cannot encode a DNS name");
        return nullptr;
    }
    GENERAL_NAME_set0_value(gen, GEN_DNS, dns);
    return gen;
}

}  // namespace

std::vector<std::string> local_api_cert_names(std::string_view bind_host, const std::optional<std::string>& outbound) {
    // The set keeps the names unique and sorted; the three loopback names are always present.
    std::set<std::string> names{"localhost", "127.0.0.1", "::1"};
    const std::string host = text::trim(bind_host);
    // Wildcard addresses name no single host and are left out; a bind host already in the set adds
    // nothing.
    if (!host.empty() && host != "0.0.0.0" && host != "::") names.insert(host);
    if (outbound) names.insert(*outbound);
    return {names.begin(), names.end()};
}

std::optional<std::string> learn_outbound_address(std::string_view probe_address) {
    // The last colon splits host from port, so "a.b.c.d:53" gives host a.b.c.d and port 53; only
    // an IPv4 host is accepted.
    const auto colon = probe_address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string host(probe_address.substr(0, colon));
    const std::string port_text(probe_address.substr(colon + 1));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    if (::inet_pton(AF_INET, host.c_str(), &target.sin_addr) != 1) return std::nullopt;
    char* end = nullptr;
    const long port = std::strtol(port_text.c_str(), &end, 10);
    // strtol must consume the whole port text and give a value in 1..65535, so "53x" and "0" both
    // return nothing.
    if (port_text.empty() || *end != '\0' || port < 1 || port > 65535) return std::nullopt;
    target.sin_port = htons(static_cast<std::uint16_t>(port));

    // Connecting a UDP socket sends no packet; it only makes the kernel pick a route and a local
    // address, which getsockname then reads back.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> result;
    // The zeroed address binds to any local address and a port the system chooses.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        char buf[INET_ADDRSTRLEN];
        // If any step fails the result stays empty, and the caller then gets no outbound name.
        if (::inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf)) result = std::string(buf);
    }
    ::close(fd);
    return result;
}

Result<SelfSignedCert> generate_self_signed_cert(const std::vector<std::string>& names) {
    // Clears errors left by earlier calls, so openssl_error reports one that came from this
    // generation.
    ERR_clear_error();
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(EVP_EC_gen("P-256"));
    if (!key) return fail(openssl_error("cannot generate a P-256 key"));
    std::unique_ptr<X509, X509Deleter> cert(X509_new());
    if (!cert) return fail(openssl_error("cannot allocate a certificate"));

    if (!X509_set_version(cert.get(), X509_VERSION_3)) return fail(openssl_error("cannot set the version"));
    {
        std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
        // A random serial of at most 127 bits is never negative and fits within the 20 octets a
        // certificate serial may use.
        if (!serial || !BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
            !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
            return fail(openssl_error("cannot set the serial number"));
    }
    // The validity bounds are fixed far in the past and far in the future, so the certificate does
    // not expire while it is in use.
    if (!ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), "19750101000000Z") ||
        !ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), "40960101000000Z"))
        return fail(openssl_error("cannot set the validity"));

    X509_NAME* subject = X509_get_subject_name(cert.get());
    // Setting the issuer to the subject makes the certificate self-issued; it is signed below with
    // its own key.
    if (!X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(kCommonName),
                                    -1, -1, 0) ||
        !X509_set_issuer_name(cert.get(), subject))
        return fail(openssl_error("cannot set the subject"));
    if (!X509_set_pubkey(cert.get(), key.get())) return fail(openssl_error("cannot set the public key"));

    GENERAL_NAMES* sans = sk_GENERAL_NAME_new_null();
    if (!sans) return fail(openssl_error("cannot allocate the subject-alternative names"));
    for (const std::string& name : names) {
        std::string error;
        GENERAL_NAME* gen = san_entry(name, error);
        // If the push fails, gen is not yet in the stack, so it is freed on its own before the
        // stack.
        if (!gen || !sk_GENERAL_NAME_push(sans, gen)) {
            GENERAL_NAME_free(gen);
            GENERAL_NAMES_free(sans);
            // error is empty when san_entry succeeded and only the push failed.
            return fail(error.empty() ? openssl_error("cannot add a subject-alternative name") : error);
        }
    }
    // add1 encodes the names into the extension rather than keeping the stack, so the stack is
    // freed right after, whether or not the call succeeded.
    const int added = X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, sans, 0, X509V3_ADD_DEFAULT);
    GENERAL_NAMES_free(sans);
    if (added != 1) return fail(openssl_error("cannot add the subject-alternative names"));

    // Signing comes last, after every field and extension is set, because any later change would
    // void the signature.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return fail(openssl_error("cannot sign the certificate"));

    BioPtr cert_bio(BIO_new(BIO_s_mem()));
    BioPtr key_bio(BIO_new(BIO_s_mem()));
    // The key is written without a cipher or passphrase; its file is made private when it is
    // written.
    if (!cert_bio || !key_bio || !PEM_write_bio_X509(cert_bio.get(), cert.get()) ||
        !PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
        return fail(openssl_error("cannot write PEM"));
    return SelfSignedCert{bio_text(cert_bio.get()), bio_text(key_bio.get())};
}

Result<TlsMaterial> parse_tls_material(std::string_view cert_pem, std::string_view key_pem) {
    ERR_clear_error();
    // The memory BIOs read the caller's text in place, so that text must stay alive until parsing
    // ends.
    BioPtr cert_bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
    BioPtr key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
    if (!cert_bio || !key_bio) return fail(openssl_error("cannot allocate"));
    TlsMaterial m;
    // Only the first PEM block of each text is read.
    m.cert.reset(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
    if (!m.cert) return fail(openssl_error("the certificate is not a PEM X.509 certificate"));
    m.key.reset(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    if (!m.key) return fail(openssl_error("the private key is not a PEM private key"));
    // Checks that the key is the certificate's key; OpenSSL's own errors are cleared and replaced
    // by one plain message.
    if (X509_check_private_key(m.cert.get(), m.key.get()) != 1) {
        ERR_clear_error();
        return fail("the private key does not belong to the certificate");
    }
    return m;
}

Result<TlsMaterial> load_tls_material(const fs::path& cert_path, const fs::path& key_path) {
    auto cert = read_whole(cert_path);
    if (!cert) return fail(cert.error());
    auto key = read_whole(key_path);
    if (!key) return fail(key.error());
    auto m = parse_tls_material(*cert, *key);
    // Parse errors are prefixed with both paths, while read errors already name their file.
    if (!m) return fail(fmt::format("{} and {}: {}", cert_path.string(), key_path.string(), m.error()));
    return m;
}

Result<CertPaths> ensure_local_api_self_signed_cert(const fs::path& app_data_dir, std::string_view bind_host,
                                                    std::string_view probe_address) {
    std::error_code ec;
    // A folder made here is private, like every folder of the program.
    if (fs::create_directories(app_data_dir, ec) && !ec) fs::permissions(app_data_dir, fs::perms::owner_all, ec);
    if (ec)
        return fail(fmt::format("failed to create app data dir for local api certs ({}): {}", app_data_dir.string(),
                                ec.message()));
    CertPaths paths{app_data_dir / kCertFileName, app_data_dir / kKeyFileName};

    // Reuse is tried only when both files are non-empty; a single missing or empty file leads to a
    // new pair.
    if (non_empty_file(paths.cert_path) && non_empty_file(paths.key_path)) {
        // A pair that no longer reads back as one is made anew, never reused.
        auto usable = load_tls_material(paths.cert_path, paths.key_path);
        if (usable) return paths;
        // The reason is logged, and the pair is then overwritten below.
        log::log_startup_event(fmt::format("local api cert and key unusable, making new ones: {}", usable.error()));
    }

    // probe_address only serves to learn which local address faces the network; nothing is sent to
    // it.
    const std::vector<std::string> names = local_api_cert_names(bind_host, learn_outbound_address(probe_address));
    auto made = generate_self_signed_cert(names);
    if (!made) return fail(fmt::format("failed to generate self-signed cert: {}", made.error()));
    // The certificate keeps the default permissions, while the key file is written private.
    if (auto written = write_replacing(paths.cert_path, made->cert_pem, false); !written) return fail(written.error());
    if (auto written = write_replacing(paths.key_path, made->key_pem, true); !written) return fail(written.error());
    log::log_startup_event(fmt::format("generated local api self-signed cert at {} (san_count={})",
                                       paths.cert_path.string(), names.size()));
    return paths;
}

}  // namespace ovt::api
