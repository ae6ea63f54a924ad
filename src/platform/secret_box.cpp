/*
 * Keeps a 32-byte AES-256-GCM key and uses it to seal and open secret texts. SecretBox asks its
 * KeyStore for the key on each call and clears the key its call received when done. The stores
 * keep the key in memory, in a private key file, or (for the data folder) in the Secret Service
 * module loaded at run time or a key file, with a small record file naming which one and a check
 * value. The data folder's store resolves the key once under its mutex and keeps it. Key and
 * record files are hard-linked into place from a temporary name, so concurrent processes settle on
 * whichever file was linked first.
 */
#define OPENSSL_NO_DEPRECATED
#include "platform/secret_box.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <optional>

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "platform/env.hpp"
#include "platform/keyring_module.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace ovt::platform {

namespace {

// Marks a stored value as sealed; open returns any text without it unchanged.
constexpr std::string_view kSealedPrefix = "enc:v1:";
// A 12-byte nonce matches the IV length AES-GCM uses by default, so the init calls set no IV
// length.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr const char* kKeyFileName = "secret.key";

// Draws from OpenSSL's private random generator, since the result is key material.
Result<SecretKey> random_key() {
    SecretKey k{};
    if (RAND_priv_bytes(k.data(), static_cast<int>(k.size())) != 1) return fail("The random source failed.");
    return k;
}

std::string os_error(int err) { return std::strerror(err); }

// Closes the descriptor when the scope ends, so every early return in the file readers leaves no
// descriptor open.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The key in an existing key file; nullopt when there is none. A file that is
// a symbolic link, belongs to someone else, is open to others or has the
// wrong size is refused rather than replaced, so sealed values stay readable
// once the operator fixes it.
Result<std::optional<SecretKey>> read_key_file(const fs::path& path) {
    // lstat does not follow a link, so a symbolic link is seen and refused here instead of being
    // opened through.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::optional<SecretKey>{};
        return fail(fmt::format("The key file {} cannot be read: {}.", path.string(), os_error(errno)));
    }
    if (S_ISLNK(st.st_mode))
        return fail(fmt::format("The key file {} is a symbolic link, so it was not used.", path.string()));
    // O_NOFOLLOW covers a link swapped in after the lstat. O_NONBLOCK keeps the open from waiting
    // when the path is a FIFO.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return fail(fmt::format("The key file {} cannot be read: {}.", path.string(), os_error(errno)));
    // The checks below repeat on the opened descriptor, so they apply to the file actually read,
    // whatever the path pointed to at lstat time.
    if (::fstat(fd.get(), &st) != 0)
        return fail(fmt::format("The key file {} cannot be read: {}.", path.string(), os_error(errno)));
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("The key file {} is not a regular file.", path.string()));
    if (st.st_uid != ::geteuid())
        return fail(fmt::format("The key file {} belongs to another user, so it was not used.", path.string()));
    // 077 covers every group and other permission bit, so 0600 and 0400 pass and 0640 fails.
    if ((st.st_mode & 077) != 0)
        return fail(fmt::format("The key file {} is open to other users, so it was not used; make it private (mode 0600).",
                                path.string()));
    SecretKey key{};
    if (st.st_size != static_cast<off_t>(key.size()))
        return fail(fmt::format("The key file {} is damaged: it must hold exactly 32 bytes.", path.string()));
    std::size_t done = 0;
    while (done < key.size()) {
        const ssize_t n = ::read(fd.get(), key.data() + done, key.size() - done);
        // A read interrupted by a signal is retried. A return of 0 means the file ended before the
        // 32 bytes that fstat reported.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            OPENSSL_cleanse(key.data(), key.size());
            return fail(fmt::format("The key file {} cannot be read: {}.", path.string(),
                                    n < 0 ? os_error(errno) : std::string("it is shorter than 32 bytes")));
        }
        done += static_cast<std::size_t>(n);
    }
    return std::optional<SecretKey>{key};
}

// Writes a new private file under a temporary name and links it into place,
// so the file is either absent or complete. False when the file was there
// already (another process got there first); it is then left as it is.
Result<bool> write_new_private_file(const fs::path& path, std::string_view data, std::string_view what) {
    if (auto r = ensure_private_dir(path.parent_path()); !r) return std::unexpected(r.error());
    std::string suffix(8, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(suffix.data()), static_cast<int>(suffix.size()));
    // Eight random bytes give sixteen hex characters in the name. O_EXCL then refuses to reuse any
    // file already at that name.
    const fs::path tmp = path.string() + ".tmp-" + crypto::hex(suffix);
    {
        Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0) return fail(fmt::format("The {} {} cannot be created: {}.", what, path.string(), os_error(errno)));
        // The mode given to open is reduced by the umask. fchmod sets exactly 0600 on the file.
        bool ok = ::fchmod(fd.get(), 0600) == 0;
        std::size_t done = 0;
        while (ok && done < data.size()) {
            const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // The data is flushed to disk before the link, so the final name never points at a file
        // whose contents are not yet stored.
        if (ok) ok = ::fsync(fd.get()) == 0;
        if (!ok) {
            const int err = errno;
            ::unlink(tmp.c_str());
            return fail(fmt::format("The {} {} cannot be written: {}.", what, path.string(), os_error(err)));
        }
    }
    // Unlike rename, link fails with EEXIST instead of replacing an existing file. This is how a
    // file another process wrote first is kept.
    const int linked = ::link(tmp.c_str(), path.c_str());
    const int link_err = errno;
    ::unlink(tmp.c_str());
    if (linked != 0) {
        if (link_err == EEXIST) return false;
        return fail(fmt::format("The {} {} cannot be created: {}.", what, path.string(), os_error(link_err)));
    }
    // Flushing the directory stores the new name itself. A failure to open or flush it does not
    // change the result.
    if (Fd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0) ::fsync(dir.get());
    return true;
}

// Writes the key file; when another process got there first, its key is the
// one used.
Result<SecretKey> create_key_file(const fs::path& path, const SecretKey& key) {
    auto created = write_new_private_file(
        path, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), "key file");
    if (!created) return std::unexpected(created.error());
    // True means this process's key was written. Otherwise the file that won the race is read, so
    // every process ends up using the same key.
    if (*created) return key;
    auto existing = read_key_file(path);
    if (!existing) return std::unexpected(existing.error());
    if (!*existing) return fail(fmt::format("The key file {} vanished while it was created.", path.string()));
    return **existing;
}

Result<SecretKey> load_or_create_key_file(const fs::path& path) {
    auto existing = read_key_file(path);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) return **existing;
    auto fresh = random_key();
    if (!fresh) return fresh;
    return create_key_file(path, *fresh);
}

class MemoryKeyStore final : public KeyStore {
public:
    // Makes a random key on the first call and keeps it for the store's lifetime. existing_key
    // falls back to this, so opening can also make it.
    Result<SecretKey> key() override {
        std::lock_guard lock(mutex_);
        if (!key_) {
            auto k = random_key();
            if (!k) return k;
            key_ = *k;
        }
        return *key_;
    }

private:
    std::mutex mutex_;
    std::optional<SecretKey> key_;
};

// A key file at a given path.
class FileKeyStore final : public KeyStore {
public:
    explicit FileKeyStore(fs::path path) : path_(std::move(path)) {}

    Result<SecretKey> key() override {
        std::lock_guard lock(mutex_);
        if (key_) return *key_;
        auto k = load_or_create_key_file(path_);
        // Only a success is kept. After a failure, the next call reads or creates the file again.
        if (k) key_ = *k;
        return k;
    }

private:
    fs::path path_;
    std::mutex mutex_;
    std::optional<SecretKey> key_;
};

// The Secret Service module, opened on first use; null when it is not there.
const KeyringModule* keyring_module() {
    // The lambda runs once per process. Its result, null included, is kept, so a module installed
    // later is not picked up until restart.
    static const KeyringModule* module = [] () -> const KeyringModule* {
        std::filesystem::path path;
        if (auto named = env::get_nonempty("OVT_KEYRING_MODULE")) {
            path = *named;
        } else {
            std::error_code ec;
            const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
            // When /proc/self/exe cannot be read, the module file is looked for relative to the
            // working directory.
            path = (ec ? fs::path(".") : exe.parent_path()) / kKeyringModuleFile;
        }
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return nullptr;
        auto entry = reinterpret_cast<const KeyringModule* (*)()>(::dlsym(handle, "ovt_keyring_module"));
        const KeyringModule* m = entry ? entry() : nullptr;
        // A module built for another interface version is treated as absent.
        return m && m->version == kKeyringModuleVersion ? m : nullptr;
    }();
    return module;
}

// Without a session bus the module is never opened.
bool secret_service_reachable() {
    const auto address = env::get_nonempty("DBUS_SESSION_BUS_ADDRESS");
    if (!address) return false;
    const KeyringModule* m = keyring_module();
    return m && m->reachable(address->c_str());
}

Result<std::optional<SecretKey>> secret_service_lookup() {
    const KeyringModule* m = keyring_module();
    if (!m) return fail("The Secret Service cannot be reached: its module is not installed.");
    SecretKey key{};
    char error[512] = {};
    // A negative return is an error whose text the module writes into the buffer. 0 means no key
    // is stored, and a positive value means the key was filled in.
    const int found = m->lookup(key.data(), error, sizeof error);
    if (found < 0) return fail(error);
    if (found == 0) return std::optional<SecretKey>{};
    return std::optional<SecretKey>{key};
}

Status secret_service_store(const SecretKey& key) {
    const KeyringModule* m = keyring_module();
    if (!m) return fail("The Secret Service cannot be reached: its module is not installed.");
    char error[512] = {};
    if (m->store(key.data(), error, sizeof error) != 0) return fail(error);
    return {};
}

constexpr const char* kRecordFileName = "key-store";
constexpr std::string_view kServiceKind = "secret-service";
constexpr std::string_view kFileKind = "key-file";
constexpr std::string_view kNoNewKey = "No new key was made, and the sealed values are kept as they are.";

// A short check value of the key, so a replaced key is told from the right one.
std::string key_check(const SecretKey& key) {
    // The fixed prefix ties this hash to key checking, so the check value is not a plain hash of
    // the key.
    std::string data = "com.orvanta.hub sealing key check:";
    data.append(reinterpret_cast<const char*>(key.data()), key.size());
    // Keeps the first 16 of the digest's 64 hex characters, which is 8 bytes of the SHA-256.
    std::string check = crypto::hex(crypto::sha256(data)).substr(0, 16);
    OPENSSL_cleanse(data.data(), data.size());
    return check;
}

// Where the data folder's key was made, and its check value.
struct KeyRecord {
    std::string kind;
    std::string check;
};

Result<std::optional<KeyRecord>> read_key_record(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return fail(fmt::format("The key store record {} cannot be read: {}.", path.string(), ec.message()));
    if (!fs::exists(status)) return std::optional<KeyRecord>{};
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        return fail(fmt::format("The key store record {} cannot be read: {}.", path.string(), os_error(errno)));
    char buffer[128];
    std::string text;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(fmt::format("The key store record {} cannot be read: {}.", path.string(), os_error(errno)));
        // Reading stops once more than 256 bytes are held. A valid record is only the kind, a
        // space, 16 characters and a newline.
        if (n == 0 || text.size() > 256) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    const auto blank = text.find(' ');
    KeyRecord record;
    if (blank != std::string::npos && text.ends_with('\n')) {
        record.kind = text.substr(0, blank);
        // For "key-file 0123456789abcdef\n" (26 bytes, blank at 8), the check length is 26-8-2=16,
        // which drops the newline.
        record.check = text.substr(blank + 1, text.size() - blank - 2);
    }
    // A record that fails to parse carries kNoNewKey, so it is cached like the other refusals and
    // no new key is made over it.
    if ((record.kind != kServiceKind && record.kind != kFileKind) || record.check.size() != 16)
        return fail(fmt::format(
            "Stored secrets cannot be opened or saved: the key store record {} is damaged. {}", path.string(), kNoNewKey));
    return std::optional<KeyRecord>{std::move(record)};
}

// The data folder's key store: see KeyStore::system_default. A failure is
// kept for a moment so a list of sealed rows asks the store once.
class SystemKeyStore final : public KeyStore {
public:
    Result<SecretKey> key() override { return get(true); }
    Result<SecretKey> existing_key() override { return get(false); }

private:
    using Clock = std::chrono::steady_clock;

    Result<SecretKey> get(bool may_create) {
        std::lock_guard lock(mutex_);
        if (key_) return *key_;
        // Within 2 seconds of a cached refusal, the same error comes back without touching the
        // disk or the keyring.
        if (failure_ && Clock::now() - failure_->second < std::chrono::seconds(2)) return fail(failure_->first);
        auto dir = app_data_dir();
        if (!dir) return std::unexpected(dir.error());
        Result<SecretKey> k = resolve(*dir / kRecordFileName, *dir / kKeyFileName, may_create);
        if (k) {
            key_ = *k;
            failure_.reset();
        } else if (k.error().find(kNoNewKey) != std::string::npos) {
            failure_.emplace(k.error(), Clock::now());
        }
        return k;
    }

    Result<SecretKey> resolve(const fs::path& record_path, const fs::path& file, bool may_create) {
        auto record = read_key_record(record_path);
        if (!record) return std::unexpected(record.error());
        // A record present means the key must be found where it says and must match its check.
        // resolve never creates a key in that case.
        if (*record) return recorded_key(**record, file);

        // A folder from before the record: the key is where it was made, its
        // own key file first (the service's item is one per user).
        auto existing = read_key_file(file);
        if (!existing) return std::unexpected(existing.error());
        // An existing key file wins over the service, because the service holds one item per user
        // while the file belongs to this folder.
        if (*existing) return adopt(record_path, kFileKind, **existing, file);
        if (use_service()) {
            auto stored = secret_service_lookup();
            if (!stored) return std::unexpected(stored.error());
            if (*stored) return adopt(record_path, kServiceKind, **stored, file);
        }
        // Reached from existing_key when there is no record and no key anywhere. Opening a value
        // cannot use a key made now.
        if (!may_create)
            return fail("The stored secret cannot be opened: no key was made for this data folder yet, so it was "
                        "sealed somewhere else.");

        auto fresh = random_key();
        if (!fresh) return fresh;
        // The service may refuse to keep it; the key file keeps it then.
        if (use_service() && secret_service_store(*fresh)) return adopt(record_path, kServiceKind, *fresh, file);
        auto made = create_key_file(file, *fresh);
        if (!made) return made;
        return adopt(record_path, kFileKind, *made, file);
    }

    Result<SecretKey> recorded_key(const KeyRecord& record, const fs::path& file) {
        Result<SecretKey> key = fail("");
        std::string where;
        if (record.kind == kServiceKind) {
            if (!use_service())
                return fail(fmt::format("Stored secrets cannot be opened or saved: their key is kept in the Secret "
                                        "Service, which cannot be reached now (no session bus or keyring answers). "
                                        "Start the desktop keyring and try again. {}",
                                        kNoNewKey));
            auto stored = secret_service_lookup();
            if (!stored) return fail(fmt::format("Stored secrets cannot be opened or saved: {} {}", stored.error(), kNoNewKey));
            if (!*stored)
                return fail(fmt::format(
                    "Stored secrets cannot be opened or saved: their key is missing from the Secret Service. {}", kNoNewKey));
            key = **stored;
            where = "the key kept in the Secret Service";
        } else {
            auto existing = read_key_file(file);
            if (!existing) return fail(fmt::format("Stored secrets cannot be opened or saved: {} {}", existing.error(), kNoNewKey));
            if (!*existing)
                return fail(fmt::format("Stored secrets cannot be opened or saved: their key file {} is missing. Put "
                                        "it back. {}",
                                        file.string(), kNoNewKey));
            key = **existing;
            where = fmt::format("the key file {}", file.string());
        }
        if (key_check(*key) != record.check)
            return fail(fmt::format("Stored secrets cannot be opened or saved: {} is not the key they were sealed "
                                    "with (it was replaced). Put the original back. {}",
                                    where, kNoNewKey));
        return key;
    }

    // Records where the key is; when another process recorded first, its
    // record decides.
    Result<SecretKey> adopt(const fs::path& record_path, std::string_view kind, const SecretKey& key,
                            const fs::path& file) {
        // The record is "<kind> <check>\n", the format read_key_record parses.
        const std::string text = fmt::format("{} {}\n", kind, key_check(key));
        auto written = write_new_private_file(record_path, text, "key store record");
        if (!written) return std::unexpected(written.error());
        if (*written) return key;
        auto record = read_key_record(record_path);
        if (!record) return std::unexpected(record.error());
        if (!*record) return fail(fmt::format("The key store record {} vanished while it was made.", record_path.string()));
        // The other process's record is checked against the key it names, so this process's fresh
        // key is dropped if it differs.
        return recorded_key(**record, file);
    }

    bool use_service() {
        // The first answer is kept for the store's lifetime. It is only reached from get, which
        // holds mutex_.
        if (!use_service_) use_service_ = secret_service_reachable();
        return *use_service_;
    }
    std::optional<bool> use_service_;

    std::mutex mutex_;
    std::optional<SecretKey> key_;
    // The text of the last cached refusal and when it happened.
    std::optional<std::pair<std::string, Clock::time_point>> failure_;
};

// The store behind SecretBox::global(), replaceable at any time.
class GlobalKeyStore final : public KeyStore {
public:
    Result<SecretKey> key() override { return current()->key(); }
    Result<SecretKey> existing_key() override { return current()->existing_key(); }

    void set(std::shared_ptr<KeyStore> keys) { slot_.store(std::move(keys)); }

private:
    std::shared_ptr<KeyStore> current() {
        auto keys = slot_.load();
        if (keys) return keys;
        std::shared_ptr<KeyStore> fresh = KeyStore::system_default();
        // If another thread filled the slot first, the exchange loads that store into keys and
        // returns it, and fresh is discarded.
        if (slot_.compare_exchange_strong(keys, fresh)) return fresh;
        return keys;
    }

    std::atomic<std::shared_ptr<KeyStore>> slot_;
};

const std::shared_ptr<GlobalKeyStore>& global_keys() {
    static const auto keys = std::make_shared<GlobalKeyStore>();
    return keys;
}

// Views text bytes as the unsigned bytes OpenSSL takes.
const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::shared_ptr<KeyStore> KeyStore::in_memory() { return std::make_shared<MemoryKeyStore>(); }

std::shared_ptr<KeyStore> KeyStore::key_file(fs::path path) { return std::make_shared<FileKeyStore>(std::move(path)); }

std::shared_ptr<KeyStore> KeyStore::system_default() { return std::make_shared<SystemKeyStore>(); }

SecretBox::SecretBox(std::shared_ptr<KeyStore> keys) : keys_(std::move(keys)) {}

bool SecretBox::is_sealed(std::string_view stored) { return stored.starts_with(kSealedPrefix); }

Result<std::string> SecretBox::seal(std::string_view plain) const {
    if (!keys_) return fail("No key store is set for sealing secrets.");
    auto key = keys_->key();
    if (!key) return std::unexpected(key.error());

    // A 5-byte text gives a 12+5+16=33 byte blob. That is 44 base64 characters, so 51 characters
    // with the prefix.
    std::string blob(kNonceSize + plain.size() + kTagSize, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(blob.data());
    auto* out = nonce + kNonceSize;
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return fail("The random source failed.");

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    int total = 0;
    bool ok = ctx && EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), key->data(), nonce, nullptr) == 1;
    // An empty text skips the update. The blob is then only nonce and tag, 28 bytes.
    if (ok && !plain.empty()) {
        ok = EVP_EncryptUpdate(ctx.get(), out, &len, bytes_of(plain), static_cast<int>(plain.size())) == 1;
        total = len;
    }
    if (ok) ok = EVP_EncryptFinal_ex(ctx.get(), out + total, &len) == 1;
    // GCM output is as long as the input, so the tag goes right after the ciphertext at
    // plain.size().
    if (ok) ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                                     out + plain.size()) == 1;
    // Clears the key held in this call's result, on success and on failure alike.
    OPENSSL_cleanse(key->data(), key->size());
    if (!ok) return fail("Sealing the secret failed.");
    return std::string(kSealedPrefix) + crypto::base64_encode(blob);
}

Status SecretBox::key_status() const {
    if (!keys_) return fail("No key store is set for sealing secrets.");
    auto key = keys_->existing_key();
    if (!key) return std::unexpected(key.error());
    OPENSSL_cleanse(key->data(), key->size());
    return {};
}

Result<std::string> SecretBox::open(std::string_view stored) const {
    // Text without the prefix is treated as an older plain value and returned unsealed.
    if (!is_sealed(stored)) return std::string(stored);
    auto blob = crypto::base64_decode(stored.substr(kSealedPrefix.size()));
    // 28 bytes is the smallest valid blob: a nonce and a tag around an empty ciphertext.
    if (!blob || blob->size() < kNonceSize + kTagSize) return fail("The stored secret is damaged and cannot be opened.");
    if (!keys_) return fail("No key store is set for opening secrets.");
    // existing_key is used so that opening a value never creates a key that could not have sealed
    // it.
    auto key = keys_->existing_key();
    if (!key) return std::unexpected(key.error());

    const auto* nonce = bytes_of(*blob);
    const std::size_t cipher_size = blob->size() - kNonceSize - kTagSize;
    const auto* cipher = nonce + kNonceSize;
    std::string tag = blob->substr(kNonceSize + cipher_size);
    std::string plain(cipher_size, '\0');

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    bool ok = ctx && EVP_DecryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), key->data(), nonce, nullptr) == 1;
    if (ok && cipher_size > 0)
        ok = EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, cipher,
                               static_cast<int>(cipher_size)) == 1;
    // The expected tag must be set before the final step, which compares it with the computed one.
    if (ok) ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1;
    // The tag is checked here; nothing is returned when it does not match.
    if (ok) ok = EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
    OPENSSL_cleanse(key->data(), key->size());
    if (!ok) {
        // Decrypted bytes are wiped before the error is returned, so nothing unauthenticated is
        // left in memory.
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail("The stored secret cannot be opened: it was changed, or it was sealed with another key.");
    }
    return plain;
}

SecretBox& SecretBox::global() {
    // Built once on first call. It holds the GlobalKeyStore, which creates the system default
    // store only when first asked for a key.
    static SecretBox box(global_keys());
    return box;
}

void SecretBox::set_global_key_store(std::shared_ptr<KeyStore> keys) { global_keys()->set(std::move(keys)); }

}  // namespace ovt::platform
