/*
 * Tests the key stores and SecretBox, which seals stored secrets. KeyStore::key_file keeps a
 * 32-byte key in a private file, and KeyStore::in_memory gives a key held in memory.
 * KeyStore::system_default picks either the Secret Service on the session bus or a key file in the
 * data folder, and records that pick in a key-store file. SecretBox seals values as "enc:v1:" plus
 * base64 of nonce, ciphertext and tag, opens unprefixed values unchanged, and passes key-store
 * errors on. Where the tools exist, the later tests start private dbus-daemon and
 * gnome-keyring-daemon children to check fallback, the per-folder record and refusals to make a
 * new key.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "crypto/encoding.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/scoped_env.hpp"
#include "platform/secret_box.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace ovt::platform {
namespace {

using ovt::testing::read_file;
using ovt::testing::ScopedEnv;
using ovt::testing::TempDir;
using ovt::testing::write_file;

// Uses lstat, so a symlink's own mode is read rather than its target's.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(KeyFile, CreatedOnceWithMode0600InAPrivateFolder) {
    TempDir tmp;
    const fs::path path = tmp / "app" / "secret.key";
    // The first key() creates the missing parent with mode 0700 and the file with mode 0600. The
    // file holds exactly the 32 raw key bytes.
    auto key = KeyStore::key_file(path)->key();
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    EXPECT_EQ(fs::file_size(path), 32u);
    EXPECT_EQ(read_file(path), std::string(reinterpret_cast<const char*>(key->data()), key->size()));
    // A second store reads the same key instead of making a new one.
    EXPECT_EQ(KeyStore::key_file(path)->key().value(), *key);
    // Only secret.key remains, so nothing used while writing it is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

TEST(KeyFile, ConcurrentFirstUseAgreesOnOneKey) {
    TempDir tmp;
    const fs::path path = tmp / "secret.key";
    std::vector<Result<SecretKey>> keys(8);
    std::vector<std::thread> threads;
    // Eight threads each build a store on the same new path and ask for the key at the same time.
    // All must get one and the same key, so two writers cannot each keep a different key.
    for (auto& slot : keys) threads.emplace_back([&slot, &path] { slot = KeyStore::key_file(path)->key(); });
    for (auto& t : threads) t.join();
    for (const auto& k : keys) {
        ASSERT_TRUE(k.has_value()) << k.error();
        EXPECT_EQ(*k, *keys[0]);
    }
}

TEST(KeyFile, UnsafeOrDamagedFilesAreRefusedAndLeftAlone) {
    TempDir tmp;
    const fs::path real = tmp / "real.key";
    ASSERT_TRUE(KeyStore::key_file(real)->key().has_value());
    const std::string original = read_file(real);

    const fs::path link = tmp / "link.key";
    fs::create_symlink(real, link);
    // The link is refused even though it points at a valid key file.
    auto r = KeyStore::key_file(link)->key();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "The key file " + link.string() + " is a symbolic link, so it was not used.");

    const fs::path dangling = tmp / "dangling.key";
    fs::create_symlink(tmp / "nowhere", dangling);
    // A dangling link is not followed to create its target.
    EXPECT_FALSE(KeyStore::key_file(dangling)->key().has_value()) << "not followed to create a file";
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));

    const fs::path open_to_all = write_file(tmp / "open.key", original);
    // Read permission for other users makes an otherwise valid key file unusable.
    fs::permissions(open_to_all, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    r = KeyStore::key_file(open_to_all)->key();
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("is open to other users"), std::string::npos) << r.error();

    // A 10-byte file is reported as damaged, not padded out or regenerated.
    const fs::path short_file = write_file(tmp / "short.key", "0123456789");
    fs::permissions(short_file, fs::perms::owner_read | fs::perms::owner_write);
    r = KeyStore::key_file(short_file)->key();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "The key file " + short_file.string() + " is damaged: it must hold exactly 32 bytes.");
    EXPECT_EQ(read_file(short_file), "0123456789") << "a damaged key file is not replaced";

    // Only root can chown a file to another uid, so this case runs only as root. 4242 is just an
    // owner other than the current user.
    if (::geteuid() == 0) {
        const fs::path foreign = write_file(tmp / "foreign.key", original);
        fs::permissions(foreign, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
        r = KeyStore::key_file(foreign)->key();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "The key file " + foreign.string() + " belongs to another user, so it was not used.");
    }
}

TEST(SecretBox, SealsAndOpensWithAFreshNonceEachTime) {
    SecretBox box(KeyStore::in_memory());
    // The values cover empty text, text with a space, an embedded NUL and 0xff byte, and a long
    // value.
    for (std::string plain : {std::string(), std::string("p@ss word"), std::string("\0bin\xff", 5), std::string(5000, 'x')}) {
        auto sealed = box.seal(plain);
        ASSERT_TRUE(sealed.has_value()) << sealed.error();
        // The prefix is 7 characters, so substr(7) below is the base64 part. For "p@ss word" (9
        // bytes) it decodes to 12 + 9 + 16 = 37 bytes.
        EXPECT_TRUE(sealed->starts_with("enc:v1:"));
        EXPECT_TRUE(SecretBox::is_sealed(*sealed));
        // For the empty value it looks for "\x01" instead, since finding "" would always match.
        EXPECT_EQ(sealed->find(plain.empty() ? "\x01" : plain), std::string::npos);
        // nonce (12) + ciphertext + tag (16)
        EXPECT_EQ(crypto::base64_decode(sealed->substr(7)).value().size(), 12 + plain.size() + 16);
        EXPECT_EQ(box.open(*sealed).value(), plain);
        EXPECT_NE(box.seal(plain).value(), *sealed);
    }
}

TEST(SecretBox, OlderPlainValuesReadAsTheyAre) {
    SecretBox box(KeyStore::in_memory());
    // Only the exact lower-case "enc:v1:" prefix marks a sealed value. Other versions, other
    // letter case and JSON all come back unchanged.
    for (std::string_view plain : {"", "hunter2", "enc:v2:abc", "ENC:V1:abc", "{\"key\":\"value\"}"})
        EXPECT_EQ(box.open(plain).value(), plain);
}

TEST(SecretBox, TamperedOrForeignValuesAreRefused) {
    SecretBox box(KeyStore::in_memory());
    const std::string sealed = box.seal("the secret").value();
    const std::string blob = crypto::base64_decode(sealed.substr(7)).value();
    const std::string refused = "The stored secret cannot be opened: it was changed, or it was sealed with another key.";

    // One bit is flipped in the nonce (offset 0), in the first ciphertext byte (12) and in the
    // last tag byte. Each is refused with the same sentence as a value sealed under a different
    // key.
    for (std::size_t at : {std::size_t{0}, std::size_t{12}, blob.size() - 1}) {  // nonce, ciphertext, tag
        std::string changed = blob;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        auto r = box.open("enc:v1:" + crypto::base64_encode(changed));
        ASSERT_FALSE(r.has_value()) << at;
        EXPECT_EQ(r.error(), refused);
    }
    // Dropping one byte also fails authentication, rather than being reported as damaged.
    auto truncated = box.open("enc:v1:" + crypto::base64_encode(blob.substr(0, blob.size() - 1)));
    EXPECT_EQ(truncated.error(), refused);
    // An empty payload, text that is not base64, and a 5-byte blob too short to hold a 12-byte
    // nonce and a 16-byte tag are reported as damaged.
    for (std::string damaged : {std::string("enc:v1:"), std::string("enc:v1:!!!!"), "enc:v1:" + crypto::base64_encode("short")})
        EXPECT_EQ(box.open(damaged).error(), "The stored secret is damaged and cannot be opened.") << damaged;

    // A second in-memory store has its own key, so it cannot open the first store's value.
    SecretBox other(KeyStore::in_memory());
    EXPECT_EQ(other.open(sealed).error(), refused);
}

TEST(SecretBox, KeyStoreErrorsComeThrough) {
    TempDir tmp;
    const fs::path link = tmp / "link.key";
    fs::create_symlink(tmp / "target", link);
    // The store sits on a dangling link, so seal and open of sealed values fail. A plain value
    // still opens, because it needs no key.
    SecretBox box(KeyStore::key_file(link));
    EXPECT_FALSE(box.seal("x").has_value());
    // 40 bytes are enough for a nonce and a tag, so this open gets as far as needing the key.
    EXPECT_FALSE(box.open("enc:v1:" + crypto::base64_encode(std::string(40, 'a'))).has_value());
    EXPECT_EQ(box.open("plain").value(), "plain") << "plain values need no key";
}

TEST(SecretBox, GlobalBoxUsesTheKeyStoreSetLast) {
    // set_global_key_store replaces the key behind global(), so a value sealed before the swap no
    // longer opens.
    SecretBox::set_global_key_store(KeyStore::in_memory());
    const std::string sealed = SecretBox::global().seal("v").value();
    EXPECT_EQ(SecretBox::global().open(sealed).value(), "v");
    SecretBox::set_global_key_store(KeyStore::in_memory());
    EXPECT_FALSE(SecretBox::global().open(sealed).has_value());
}

// Without a session bus the system store is the key file in the data folder.
TEST(SystemKeyStore, WithoutASessionBusUsesTheDataFolderKeyFile) {
    TempDir tmp;
    ScopedEnv data("XDG_DATA_HOME", tmp.path().string());
    // With DBUS_SESSION_BUS_ADDRESS unset, system_default makes secret.key with mode 0600 in the
    // application folder under the data folder.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    auto key = KeyStore::system_default()->key();
    ASSERT_TRUE(key.has_value()) << key.error();
    const fs::path file = tmp / "com.orvanta.hub" / "secret.key";
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(read_file(file), std::string(reinterpret_cast<const char*>(key->data()), key->size()));
}

TEST(SystemKeyStore, ADeadBusAddressFallsBackWithoutHanging) {
    TempDir tmp;
    ScopedEnv data("XDG_DATA_HOME", tmp.path().string());
    // The address names a socket that does not exist. key() must fall back to the key file within
    // 5 s.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus-here").string());
    const auto start = std::chrono::steady_clock::now();
    auto key = KeyStore::system_default()->key();
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(fs::exists(tmp / "com.orvanta.hub" / "secret.key"));
}

// A daemon run in the foreground by run_process on a thread of its own, so it
// stays our child and is reaped; stopped by its pid.
class ForegroundDaemon {
public:
    ForegroundDaemon(const fs::path& pid_file, std::vector<std::string> argv, ProcessOptions opts = {}) {
        // The wrapper shell writes its own pid to the file named by $0 and then execs the daemon,
        // so the pid recorded is the daemon's.
        argv.insert(argv.begin(), {"sh", "-c", "echo $$ > \"$0\"; exec \"$@\"", pid_file.string()});
        // The 120 s deadline bounds the daemon's life if SIGTERM never ends it.
        opts.deadline = std::chrono::seconds(120);
        // run_process blocks until the daemon exits, so it runs on its own thread.
        thread_ = std::thread([this, argv = std::move(argv), opts] { result_ = run_process(argv, opts); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits up to 10 s for the pid line. The trailing newline shows echo finished writing it.
        while (pid_ <= 0 && std::chrono::steady_clock::now() < until) {
            const std::string text = read_file(pid_file);
            if (!text.empty() && text.back() == '\n') pid_ = std::stoi(text);
            else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~ForegroundDaemon() {
        // SIGTERM ends the daemon, so run_process returns and the thread can be joined. If no pid
        // was ever read, join waits until the deadline.
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        thread_.join();
    }
    ForegroundDaemon(const ForegroundDaemon&) = delete;
    ForegroundDaemon& operator=(const ForegroundDaemon&) = delete;

    bool started() const { return pid_ > 0; }

private:
    std::thread thread_;
    Result<ProcessResult> result_ = fail("not run");
    int pid_ = 0;
};

// A private session bus at $XDG_RUNTIME_DIR/bus, where GLib (and so
// libsecret) finds it.
class PrivateBus {
public:
    // write_config reads address_ while daemon_ is being initialised. That works because members
    // initialise in declaration order and address_ is declared before daemon_.
    explicit PrivateBus(const fs::path& dir)
        : socket_(ovt::testing::test_root() / "run" / "bus"),
          address_("unix:path=" + socket_.string()),
          daemon_(dir / "bus.pid", {"dbus-daemon", "--nofork", "--config-file=" + write_config(dir).string()}) {
        // Ready once it answers.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls for up to 10 s until the bus answers NameHasOwner about itself, but only if the
        // daemon started.
        while (daemon_.started() && !answers() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~PrivateBus() {
        std::error_code ec;
        // Removes the socket file and ignores any error through ec.
        fs::remove(socket_, ec);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool answers() const { return ask_name_has_owner("org.freedesktop.DBus"); }
    // Asks the bus through dbus-send whether the name has an owner. Any failure or missing reply
    // counts as no.
    bool ask_name_has_owner(const std::string& name) const {
        ProcessOptions ask;
        ask.deadline = std::chrono::seconds(5);
        auto r = run_process({"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                             ask);
        return r && r->stdout_text.find("boolean true") != std::string::npos;
    }
    const std::string& address() const { return address_; }

private:
    fs::path write_config(const fs::path& dir) const {
        // The config listens only on address_, uses EXTERNAL authentication, and lets any client
        // send to and own any name.
        return write_file(dir / "bus.conf",
                          "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                          "<busconfig><type>session</type><listen>" + address_ + "</listen><auth>EXTERNAL</auth>"
                          "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    }

    fs::path socket_;
    std::string address_;
    ForegroundDaemon daemon_;
};

bool have_bus_tools() { return find_program("dbus-daemon") && find_program("dbus-send"); }

// A bus that answers but offers no Secret Service: still the key file.
TEST(SystemKeyStore, ABusWithoutSecretServiceFallsBackToTheKeyFile) {
    if (!have_bus_tools()) GTEST_SKIP() << "dbus-daemon is not installed";
    TempDir tmp;
    PrivateBus private_bus(tmp.path());
    ASSERT_TRUE(private_bus.answers());
    ScopedEnv data("XDG_DATA_HOME", tmp.path().string());
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", private_bus.address());
    const auto start = std::chrono::steady_clock::now();
    auto key = KeyStore::system_default()->key();
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(fs::exists(tmp / "com.orvanta.hub" / "secret.key"));
}

// A gnome-keyring Secret Service on a private bus, unlocked, for one test.
class Keyring {
public:
    // Each check returns early and leaves ready_ false. The test asserts ready() and so reports
    // the cause.
    explicit Keyring(const fs::path& dir) : bus_(dir) {
        if (!bus_.answers()) return;
        if (!ensure_private_dir(dir / "run").has_value()) return;
        ProcessOptions opts;
        // With --unlock, the daemon reads the keyring password from standard input.
        opts.stdin_data = "keyring-password";
        // The daemon gets an explicit environment, so it sees only its own home, runtime folder
        // and private bus.
        opts.environment = std::map<std::string, std::string>{{"HOME", (dir / "home").string()},
                                                             {"XDG_DATA_HOME", (dir / "home").string()},
                                                             {"XDG_RUNTIME_DIR", (dir / "run").string()},
                                                             {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                                                             {"PATH", "/usr/bin:/bin"}};
        daemon_.emplace(dir / "keyring.pid",
                        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                        opts);
        // The daemon takes its bus name a moment after it starts.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits for org.freedesktop.secrets to gain an owner, for up to 10 s.
        while (daemon_->started() && !bus_.ask_name_has_owner("org.freedesktop.secrets") &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ready_ = bus_.ask_name_has_owner("org.freedesktop.secrets");
    }
    bool ready() const { return ready_; }
    const std::string& address() const { return bus_.address(); }

private:
    PrivateBus bus_;
    std::optional<ForegroundDaemon> daemon_;
    bool ready_ = false;
};

bool have_keyring_tools() { return have_bus_tools() && find_program("gnome-keyring-daemon"); }

// Returns the first word of the folder's key-store record, which names the kind of store the key
// was made in.
std::string record_kind(const fs::path& folder) {
    const std::string text = read_file(folder / "key-store");
    return text.substr(0, text.find(' '));
}

// The closing sentence of every error that refuses to make a replacement key.
constexpr std::string_view kNoNewKey = "No new key was made, and the sealed values are kept as they are.";

// The two key stores in turn on data folders of one user (one keyring, as a
// process meets one session bus): a folder keeps the store its key was made
// in, a run without it fails clearly and makes no second key, and the values
// open again when the store is back.
TEST(SystemKeyStore, EachFolderKeepsTheKeyStoreItsKeyWasMadeIn) {
    if (!have_keyring_tools()) GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon is not installed";
    TempDir tmp;
    Keyring keyring(tmp.path());
    ASSERT_TRUE(keyring.ready()) << "the keyring did not appear on the bus";

    // Made with the Secret Service.
    std::optional<ScopedEnv> data;
    // The ScopedEnv is held in an optional, so it can be switched to folder b further down.
    data.emplace("XDG_DATA_HOME", (tmp / "a").string());
    const fs::path folder = tmp / "a" / "com.orvanta.hub";
    std::string sealed;
    {
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", keyring.address());
        auto seal = SecretBox(KeyStore::system_default()).seal("the secret");
        ASSERT_TRUE(seal.has_value()) << seal.error();
        sealed = *seal;
        // Sealing through the service writes a "secret-service" record with mode 0600 and no key
        // file.
        EXPECT_EQ(record_kind(folder), "secret-service");
        EXPECT_EQ(mode_of(folder / "key-store"), 0600u);
        EXPECT_FALSE(fs::exists(folder / "secret.key"));
    }
    {
        // Without the bus, the folder's record still names the service. Open, seal and key_status
        // all fail, and no key file is made as a fallback.
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        SecretBox box(KeyStore::system_default());
        auto opened = box.open(sealed);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error(),
                  "Stored secrets cannot be opened or saved: their key is kept in the Secret Service, which cannot be "
                  "reached now (no session bus or keyring answers). Start the desktop keyring and try again. " +
                      std::string(kNoNewKey));
        EXPECT_FALSE(box.seal("new secret").has_value()) << "nothing is sealed with another key";
        EXPECT_FALSE(box.key_status().has_value());
        EXPECT_FALSE(fs::exists(folder / "secret.key"));
        EXPECT_EQ(record_kind(folder), "secret-service");
    }
    {
        // With the bus back, the value sealed earlier opens again.
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", keyring.address());
        auto reopened = SecretBox(KeyStore::system_default()).open(sealed);
        ASSERT_TRUE(reopened.has_value()) << reopened.error();
        EXPECT_EQ(*reopened, "the secret");
    }

    // Made with the key file, then used with the service there.
    data.emplace("XDG_DATA_HOME", (tmp / "b").string());
    // Folder b is first used without the bus, so its key and record are a key file.
    const fs::path other = tmp / "b" / "com.orvanta.hub";
    {
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        sealed = SecretBox(KeyStore::system_default()).seal("file secret").value();
        EXPECT_EQ(record_kind(other), "key-file");
    }
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", keyring.address());
    // Having the bus later does not move folder b to the service, and its value still opens from
    // the key file.
    auto opened = SecretBox(KeyStore::system_default()).open(sealed);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(*opened, "file secret");
    // A folder from before the record adopts its own key file, not the
    // service's item of another folder.
    fs::remove(other / "key-store");
    EXPECT_EQ(SecretBox(KeyStore::system_default()).open(sealed).value(), "file secret");
    EXPECT_EQ(record_kind(other), "key-file");
    // The record now names the key file, so with that file gone, seal reports it as missing and
    // makes no new one.
    fs::remove(other / "secret.key");
    auto lost = SecretBox(KeyStore::system_default()).seal("x");
    ASSERT_FALSE(lost.has_value());
    EXPECT_NE(lost.error().find("is missing"), std::string::npos) << lost.error();
    EXPECT_FALSE(fs::exists(other / "secret.key"));
}

// A deleted or replaced key file stops every use of the key with a sentence
// naming the cause; no key is made in its place and nothing is overwritten.
TEST(SystemKeyStore, ADeletedOrReplacedKeyFileIsToldAndNotReplaced) {
    TempDir tmp;
    ScopedEnv data("XDG_DATA_HOME", tmp.path().string());
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    const fs::path folder = tmp / "com.orvanta.hub";
    const fs::path file = folder / "secret.key";
    // The first seal creates both the key file and the record.
    const std::string sealed = SecretBox(KeyStore::system_default()).seal("kept").value();
    const std::string original = read_file(file);

    fs::remove(file);
    // With the key file deleted, both open and seal fail with the "missing" sentence, and the file
    // is not recreated.
    SecretBox without(KeyStore::system_default());
    auto missing = without.open(sealed);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Stored secrets cannot be opened or saved: their key file " + file.string() +
                                   " is missing. Put it back. " + std::string(kNoNewKey));
    EXPECT_FALSE(without.seal("new").has_value());
    EXPECT_FALSE(fs::exists(file));

    // A 32-byte, 0600 file of other content is recognised as not the sealing key, and it is left
    // untouched.
    write_file(file, std::string(32, 'k'));
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    SecretBox replaced(KeyStore::system_default());
    auto wrong = replaced.seal("new");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), "Stored secrets cannot be opened or saved: the key file " + file.string() +
                                 " is not the key they were sealed with (it was replaced). Put the original back. " +
                                 std::string(kNoNewKey));
    EXPECT_EQ(read_file(file), std::string(32, 'k'));

    // Putting the original bytes back makes the stored value open again.
    write_file(file, original);
    EXPECT_EQ(SecretBox(KeyStore::system_default()).open(sealed).value(), "kept");
}

// Opening never makes a key: a value sealed elsewhere meets a fresh folder.
TEST(SystemKeyStore, OpeningInAFreshFolderMakesNoKey) {
    TempDir tmp;
    ScopedEnv data("XDG_DATA_HOME", tmp.path().string());
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // The value is sealed with an unrelated in-memory key. Opening it in a fresh folder fails and
    // creates neither secret.key nor the key-store record.
    const std::string foreign = SecretBox(KeyStore::in_memory()).seal("x").value();
    auto r = SecretBox(KeyStore::system_default()).open(foreign);
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(fs::exists(tmp / "com.orvanta.hub" / "secret.key"));
    EXPECT_FALSE(fs::exists(tmp / "com.orvanta.hub" / "key-store"));
}

}  // namespace
}  // namespace ovt::platform
