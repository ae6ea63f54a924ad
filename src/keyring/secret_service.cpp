// The Secret Service side of the key store, built as a module of its own:
// only it links libsecret and GLib.
#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/keyring_module.hpp"
#include "platform/paths.hpp"

namespace {

using ovt::platform::kKeyringKeySize;

// Cancels a GLib call that takes longer than the given time.
class CancelAfter {
public:
    // A jthread waits out the timeout and then cancels. Destroying the guard requests a stop and
    // joins the thread, so a call that finishes in time is never cancelled.
    CancelAfter(GCancellable* cancellable, std::chrono::milliseconds timeout)
        : thread_([cancellable, timeout](std::stop_token stop) {
              std::mutex m;
              std::condition_variable_any cv;
              std::unique_lock lock(m);
              // The predicate is always false, so spurious wakeups keep waiting; the wait ends
              // only on a stop request or at the timeout.
              cv.wait_for(lock, stop, timeout, [] { return false; });
              if (!stop.stop_requested()) g_cancellable_cancel(cancellable);
          }) {}

private:
    // The join happens in the destructor, so each guard is declared after its Cancellable. That
    // order destroys the guard first and joins it before the cancellable is unreferenced.
    std::jthread thread_;
};

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
using Cancellable = std::unique_ptr<GCancellable, GObjectUnref>;

// Takes ownership of the GError and frees it; a null error or message gives "unknown error". Some
// callers ignore the text and call this only to free the error.
std::string take_error(GError* error) {
    std::string msg = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return msg;
}

// Truncates to size-1 bytes and always adds a terminator; for example, "timeout" with size 5 gives
// "time". A size of 0 writes nothing.
void put_error(const std::string& text, char* out, std::size_t size) {
    if (size == 0) return;
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

using Connection = std::unique_ptr<GDBusConnection, GObjectUnref>;

// The bus at `address` when it is the bus libsecret will use (GLib reads the
// real environment); null when it is not or does not answer in time.
Connection open_session_bus(const char* address, GCancellable* cancellable) {
    GError* error = nullptr;
    // Asks GLib which session bus address it would use, so the probe below checks the bus that
    // libsecret will actually use.
    gchar* glib_address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, &error);
    if (!glib_address) {
        take_error(error);
        return nullptr;
    }
    const bool same = std::strcmp(address, glib_address) == 0;
    g_free(glib_address);
    if (!same) return nullptr;
    // Opens a private connection with authentication and the message-bus flag, so the DBus methods
    // can be called on it; `reachable` closes it.
    Connection bus(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, &error));
    if (!bus) take_error(error);
    return bus;
}

// Closes synchronously without a cancellable before the unique_ptr drops the reference.
void close_bus(GDBusConnection* bus) { g_dbus_connection_close_sync(bus, nullptr, nullptr); }

// True when the Secret Service runs on the bus or can be started there.
bool offers_secret_service(GDBusConnection* bus, GCancellable* cancellable) {
    // Every bus query gets a 2000 ms limit as well as the shared cancellable. A failed query frees
    // its error and yields null, which the callers treat as "not found".
    auto call = [&](const char* method, GVariant* args, const char* reply_type) -> GVariant* {
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", method, args,
                                                      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 2000,
                                                      cancellable, &err);
        if (!reply) take_error(err);
        return reply;
    };
    bool found = false;
    // First checks whether the service name is owned right now.
    if (GVariant* owned = call("NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), "(b)")) {
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        g_variant_unref(owned);
        found = has;
    }
    if (!found) {
        // Failing that, checks whether the bus can start the service on demand.
        if (GVariant* names = call("ListActivatableNames", nullptr, "(as)")) {
            GVariantIter* iter = nullptr;
            const gchar* name = nullptr;
            g_variant_get(names, "(as)", &iter);
            // "&s" borrows strings held by the variant, so they stay valid until `names` is
            // released.
            while (g_variant_iter_next(iter, "&s", &name))
                if (std::strcmp(name, "org.freedesktop.secrets") == 0) found = true;
            g_variant_iter_free(iter);
            g_variant_unref(names);
        }
    }
    return found;
}

// Each step is bounded, so a dead or missing bus never blocks.
bool reachable(const char* address) {
    // Both steps share one cancellable, so 3 seconds bound the whole probe, not each step.
    Cancellable cancel(g_cancellable_new());
    CancelAfter guard(cancel.get(), std::chrono::milliseconds(3000));
    Connection bus = open_session_bus(address, cancel.get());
    if (!bus) return false;
    const bool found = offers_secret_service(bus.get(), cancel.get());
    close_bus(bus.get());
    return found;
}

// Built once as a function-local static; the entry with a null name ends the attribute list.
const SecretSchema* key_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.orvanta.hub.SealingKey";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// Unlocking the keyring may ask the user, so the wait is generous but bounded.
constexpr std::chrono::milliseconds kSecretServiceTimeout{60'000};

struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};

// The service with the shared bus set not to end the program when it goes
// away (GLib's default for it); null with the reason in `why`.
using Service = std::unique_ptr<SecretService, GObjectUnref>;
Service connect_service(GCancellable* cancel, std::string& why) {
    GError* error = nullptr;
    // Setting exit_on_close on the shared session connection before `secret_service_get_sync`
    // keeps a lost bus from ending the program. The unref drops only the reference this call took.
    if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, &error)) {
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_object_unref(shared);
    } else {
        why = fmt::format("The Secret Service cannot be reached: {}.", take_error(error));
        return nullptr;
    }
    Service service(secret_service_get_sync(SECRET_SERVICE_NONE, cancel, &error));
    if (!service) why = fmt::format("The Secret Service cannot be reached: {}.", take_error(error));
    return service;
}

using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;
// Lookup and store both use this one attribute table, so they address the same item. The `char*`
// cast gives the variadic terminator pointer type.
Attributes key_attributes() {
    return Attributes(secret_attributes_build(key_schema(), "application", ovt::platform::kAppIdentifier,
                                              static_cast<char*>(nullptr)));
}

// Runs body(service, cancellable) within the time bound; -1 with the reason
// when the service cannot be reached.
template <class Body>
int with_service(char* error_out, std::size_t error_size, Body body) {
    // The timer starts before connecting, so the 60 seconds cover both the connection and the
    // body.
    Cancellable cancel(g_cancellable_new());
    CancelAfter guard(cancel.get(), kSecretServiceTimeout);
    std::string why;
    const Service service = connect_service(cancel.get(), why);
    if (!service) {
        put_error(why, error_out, error_size);
        return -1;
    }
    // The body's return value passes through unchanged; the guard and service are released only
    // after it returns.
    return body(service.get(), cancel.get());
}

// The key kept as a Base64 item in the Secret Service.
int lookup(unsigned char* key, char* error_out, std::size_t error_size) {
    // Returns 1 with `key` filled, 0 when no item is stored, or -1 with the reason.
    return with_service(error_out, error_size, [&](SecretService* service, GCancellable* cancel) {
        GError* error = nullptr;
        const Attributes attributes = key_attributes();
        std::unique_ptr<SecretValue, ValueUnref> stored(
            secret_service_lookup_sync(service, key_schema(), attributes.get(), cancel, &error));
        // The error is checked before the value because a null value without an error means that
        // no item exists.
        if (error) {
            put_error(fmt::format("The key could not be read from the Secret Service: {}.", take_error(error)),
                      error_out, error_size);
            return -1;
        }
        if (!stored) return 0;
        gsize size = 0;
        const gchar* text = secret_value_get(stored.get(), &size);
        // The copy supplies the terminated text that `g_base64_decode` reads.
        const std::string encoded(text, size);
        gsize decoded_size = 0;
        guchar* decoded = g_base64_decode(encoded.c_str(), &decoded_size);
        // Only a decode of exactly kKeyringKeySize bytes is used; one byte short or over counts as
        // damaged.
        const bool whole = decoded && decoded_size == kKeyringKeySize;
        if (whole) std::memcpy(key, decoded, kKeyringKeySize);
        if (decoded) {
            // The decoded bytes are wiped before they are freed, whether or not they were used.
            OPENSSL_cleanse(decoded, decoded_size);
            g_free(decoded);
        }
        if (!whole) {
            put_error("The key kept in the Secret Service is damaged, so sealed values cannot be opened.", error_out,
                      error_size);
            return -1;
        }
        return 1;
    });
}

// Returns 0 once the service has kept the key, or -1 with the reason.
int store(const unsigned char* key, char* error_out, std::size_t error_size) {
    return with_service(error_out, error_size, [&](SecretService* service, GCancellable* cancel) {
        gchar* text = g_base64_encode(key, kKeyringKeySize);
        const std::size_t length = std::strlen(text);
        std::unique_ptr<SecretValue, ValueUnref> value(
            secret_value_new(text, static_cast<gssize>(length), "text/plain"));
        // The Base64 text is wiped and freed once the SecretValue has been built from it.
        OPENSSL_cleanse(text, length);
        g_free(text);
        GError* error = nullptr;
        const Attributes attributes = key_attributes();
        // Stores into the default collection under the shown label, with the same attributes that
        // `lookup` searches by.
        if (!secret_service_store_sync(service, key_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                       "Orvanta Hub sealing key", value.get(), cancel, &error)) {
            put_error(fmt::format("The Secret Service did not keep the key: {}.", take_error(error)), error_out,
                      error_size);
            return -1;
        }
        return 0;
    });
}

// The table that the loader receives: the module version and the probe, read and write entry
// points.
const ovt::platform::KeyringModule kModule{ovt::platform::kKeyringModuleVersion, &reachable, &lookup, &store};

}  // namespace

// Exported unmangled with default visibility so it can be found by name. It returns the address of
// a static table that lives as long as the module is loaded.
extern "C" __attribute__((visibility("default"))) const ovt::platform::KeyringModule* ovt_keyring_module() {
    return &kModule;
}
