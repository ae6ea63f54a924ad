// The GTK / WebKitGTK window, built as a module of its own that the program
// opens only when it shows a window: the only file that sees the toolkit.
// Its references into the program resolve against the executable.
#include "shell/window.hpp"
#include "shell/window_module.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <clocale>
#include <fmt/format.h>
#include <memory>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "shell/assets.hpp"
#include "shell/dispatcher.hpp"
#include "shell/panic.hpp"

namespace fs = std::filesystem;

namespace ovt::shell {

namespace {

// Pages load from the custom scheme ovt. Both navigation and command handling accept only URIs
// that start with kOrigin.
constexpr const char* kScheme = "ovt";
constexpr const char* kOrigin = "ovt://app/";
constexpr const char* kHandlerName = "ovt";

// run reads this before entering gtk_main, so a quit requested before the loop starts skips the
// loop. The idle callback alone would find no running loop to quit.
std::atomic<bool> g_quit_requested{false};

// State shared by the window, its callbacks and the answers still due.
// Touched on the window's thread only, except where noted.
struct Core {
    App* app = nullptr;
    Dispatcher* dispatcher = nullptr;
    WindowHooks hooks;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Cleared by the destroy handler and at the end of run. Answers and events that arrive later
    // check it and are refused or dropped.
    bool alive = true;
};

// Runs fn on the window's thread (at once when already there).
template <class F>
void on_window_thread(F fn) {
    // The function is moved to the heap so it can reach the window's thread. GLib frees it through
    // the destroy notify after it runs or if it is never dispatched.
    auto* boxed = new F(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            run_guarded([&] { (*static_cast<F*>(data))(); });
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<F*>(data); });
}

bool own_page(WebKitWebView* view) {
    // A page outside the app origin, or a view with no URI yet, fails the check.
    const char* uri = webkit_web_view_get_uri(view);
    return uri && g_str_has_prefix(uri, kOrigin);
}

std::string bridge_script(const Dispatcher& dispatcher) {
    // Each command from command_table is listed with its thread, its args and whether the
    // dispatcher registered it. The page reads this list as window.ovt.commands.
    nlohmann::ordered_json commands = nlohmann::ordered_json::array();
    for (const auto& c : command_table()) {
        commands.push_back({{"name", std::string(c.name)},
                            {"thread", c.thread == CommandThread::Main ? "main" : "task"},
                            {"args", std::string(c.args)},
                            {"available", dispatcher.is_registered(c.name)}});
    }
    // Braces are doubled because this text is an fmt pattern; {0} is the handler name and {1} the
    // command list. invoke posts {cmd, args} as JSON, and its promise rejects with plain message
    // text. listen returns an unsubscribe function. __ovtEmit calls the event's own listeners
    // first, then "*" listeners, and logs each callback's exception without stopping the others.
    return fmt::format(R"JS((() => {{
  if (window.ovt) return;
  const handler = window.webkit.messageHandlers.{0};
  const listeners = new Map();
  const text = (e) => (e && typeof e === "object" && "message" in e) ? String(e.message) : String(e);
  const invoke = (cmd, args) =>
    handler.postMessage(JSON.stringify({{cmd: String(cmd), args: args === undefined ? {{}} : args}}))
      .catch((e) => {{ throw text(e); }});
  const listen = (event, callback) => {{
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(callback);
    return () => listeners.get(event).delete(callback);
  }};
  Object.defineProperty(window, "__ovtEmit", {{
    value: (event, payload) => {{
      for (const callback of listeners.get(event) || []) {{
        try {{ callback(payload, event); }} catch (e) {{ console.error(e); }}
      }}
      for (const callback of listeners.get("*") || []) {{
        try {{ callback(payload, event); }} catch (e) {{ console.error(e); }}
      }}
    }},
  }});
  Object.defineProperty(window, "ovt", {{
    value: Object.freeze({{invoke, listen, commands: Object.freeze({1})}}),
  }});
}})();)JS",
                       kHandlerName, json::dump_compact(commands));
}

void answer_script_message(const std::shared_ptr<Core>& core, JSCContext* context, WebKitScriptMessageReply* reply,
                           const Answer& answer) {
    // A successful answer goes back as a JS value parsed from its JSON. When the window is gone, a
    // successful answer is refused as closed, while a failed answer keeps its own message.
    if (core->alive && answer) {
        const std::string text = json::dump_compact(*answer);
        JSCValue* value = jsc_value_new_from_json(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(reply, answer ? "The window was closed." : answer.error().c_str());
    }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    // A copy of the shared_ptr travels into the dispatch callback, so core outlives this call
    // while an answer is pending.
    auto core = *static_cast<std::shared_ptr<Core>*>(data);
    // Runs for each postMessage on the ovt handler. Returning TRUE tells WebKit that the reply is
    // handled here, now or later.
    if (!own_page(core->view)) {
        webkit_script_message_reply_return_error_message(reply, "Commands are accepted only from the application's own pages.");
        return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    auto request = json::parse_strict(raw ? raw : "");
    g_free(raw);
    if (!request || !request->is_object() || !request->contains("cmd") || !(*request)["cmd"].is_string()) {
        webkit_script_message_reply_return_error_message(reply, "Invalid request: expected an object with a text member \"cmd\"");
        return TRUE;
    }
    const std::string name = (*request)["cmd"].get<std::string>();
    // Missing args become an empty object; args of any other JSON type pass through unchanged.
    nlohmann::json args = request->contains("args") ? (*request)["args"] : nlohmann::json::object();

    // dispatch can answer after this handler returns, so the reply and the JS context get extra
    // references first. Both are released only after the answer is delivered on the window thread.
    webkit_script_message_reply_ref(reply);
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    core->dispatcher->dispatch(name, std::move(args), [core, context, reply](Answer answer) {
        on_window_thread([core, context, reply, answer = std::move(answer)] {
            answer_script_message(core, context, reply, answer);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    });
    return TRUE;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = find_asset(path ? path : "");
    // An unknown path finishes the request with a not-found error instead of a response.
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such file in the application: %s", path ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes move into a heap string that the GBytes owns and deletes when released. The local
    // GBytes and stream references are dropped once the stream and the response hold them.
    auto* owned = new std::string(std::move(asset->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", asset->mime_type.c_str());
    // no-cache makes WebKit check again with this handler instead of reusing a stored copy.
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // New-window requests are always refused, and navigation to any URI outside kOrigin is
    // refused. Returning FALSE leaves every other decision to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!uri || !g_str_has_prefix(uri, kOrigin)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// Gives hooks control of the view. It shares core with the other callbacks and is owned by the
// load-changed handler, whose destroy notify deletes it.
class GtkWindowControl final : public WindowControl {
public:
    explicit GtkWindowControl(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    void run_script(std::string body, std::function<void(Result<std::string>)> done) override {
        // The body runs as a function body with no arguments, and its return value comes back as
        // JSON text. A heap copy of done travels through the async call, and the unique_ptr frees
        // it on every path.
        auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
        webkit_web_view_call_async_javascript_function(
            core_->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void(Result<std::string>)>> cb(
                    static_cast<std::function<void(Result<std::string>)>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!value) {
                    std::string message = error ? error->message : "script failed";
                    if (error) g_error_free(error);
                    (*cb)(fail(message));
                    return;
                }
                char* json = jsc_value_to_json(value, 0);
                // When no JSON text is produced, the result is the text "null".
                std::string text = json ? json : "null";
                g_free(json);
                g_object_unref(value);
                (*cb)(text);
            },
            callback);
    }

    void snapshot_png(fs::path file, std::function<void(Status)> done) override {
        struct Job {
            fs::path file;
            std::function<void(Status)> done;
        };
        // Captures the visible region and writes it as a PNG file. Job carries the path and the
        // callback through the async call and is freed on every path. done receives WebKit's or
        // cairo's error text on failure.
        webkit_web_view_get_snapshot(
            core_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Job> job(static_cast<Job*>(data));
                GError* error = nullptr;
                cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!surface) {
                    std::string message = error ? error->message : "snapshot failed";
                    if (error) g_error_free(error);
                    job->done(fail(message));
                    return;
                }
                const cairo_status_t status = cairo_surface_write_to_png(surface, job->file.c_str());
                cairo_surface_destroy(surface);
                if (status != CAIRO_STATUS_SUCCESS) job->done(fail(cairo_status_to_string(status)));
                else job->done({});
            },
            new Job{std::move(file), std::move(done)});
    }

    void loaded() {
        // Called for every finished load, reloads included, so page_loaded can run more than once.
        if (core_->hooks.page_loaded) run_guarded([&] { core_->hooks.page_loaded(*this); });
    }

    void close() override {
        // Destroying the window fires its destroy handler, which marks core dead and quits the
        // main loop.
        if (core_->window) gtk_widget_destroy(core_->window);
    }

private:
    std::shared_ptr<Core> core_;
};

void request_quit() {
    g_quit_requested = true;
    // The quit goes through an idle callback so gtk_main_quit runs on the main loop's thread.
    // gtk_main_level keeps it from acting when no loop is running.
    g_idle_add(
        [](gpointer) -> gboolean {
            if (gtk_main_level() > 0) gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

Status run(App& app, Dispatcher& dispatcher, const AppConfig& config, const WindowHooks& hooks,
           const fs::path& storage_dir) {
    // gtk_init_check returns false instead of exiting when no display is available, so that case
    // becomes a failed Status.
    const bool opened = gtk_init_check(nullptr, nullptr);
    std::setlocale(LC_NUMERIC, "C");  // GTK takes the user's locale; numbers stay locale-independent
    if (!opened) return fail("cannot open the display");

    // Web storage and cache live under storage_dir, so pages keep their data between runs.
    const std::string data_dir = (storage_dir / "webview").string();
    const std::string cache_dir = (storage_dir / "webview-cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(context, kScheme, &serve_asset, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Registering ovt as secure and CORS-enabled gives its pages secure-origin standing and lets
    // them fetch across app URIs.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    auto core = std::make_shared<Core>();
    core->app = &app;
    core->dispatcher = &dispatcher;
    core->hooks = hooks;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script = bridge_script(dispatcher);
    // The bridge is injected only into top frames at app URIs, before the page's own scripts run.
    const char* allow[] = {"ovt://app/*", nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    // The signal owns a heap shared_ptr to core, deleted by the closure's destroy notify. This
    // keeps core alive for as long as the handler stays connected.
    auto* core_ref = new std::shared_ptr<Core>(core);
    g_signal_connect_data(content, "script-message-with-reply-received::ovt", G_CALLBACK(on_script_message), core_ref,
                          [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Core>*>(p); },
                          GConnectFlags(0));
    // The handler name must match both the signal detail ::ovt above and the name the bridge
    // script posts to.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);

    // The view is built from the content manager after the script and handler are in place, so the
    // first page load already has them.
    core->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, nullptr));
    // The view holds its own references now, so run drops its references to content and context.
    g_object_unref(content);
    g_object_unref(context);
    g_signal_connect(core->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

    auto* control = new GtkWindowControl(core);
    g_signal_connect_data(
        core->view, "load-changed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            auto* c = static_cast<GtkWindowControl*>(data);
            if (event == WEBKIT_LOAD_FINISHED) c->loaded();
        }),
        control, [](gpointer p, GClosure*) { delete static_cast<GtkWindowControl*>(p); }, GConnectFlags(0));

    core->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(core->window), config.window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(core->window), config.window.width, config.window.height);
    GdkGeometry hints{};
    hints.min_width = config.window.min_width;
    hints.min_height = config.window.min_height;
    gtk_container_add(GTK_CONTAINER(core->window), GTK_WIDGET(core->view));
    g_signal_connect(core->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         // A raw pointer is enough here because core stays alive through run's
                         // shared_ptr and the message signal's copy.
                         auto* c = static_cast<Core*>(data);
                         c->alive = false;
                         c->window = nullptr;
                         if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     core.get());

    app.set_event_sink([core](std::string_view event, const nlohmann::ordered_json& payload) {
        // The JS call is built on the emitting thread and run on the window thread. It is dropped
        // when the window is gone or showing a foreign page. The __ovtEmit check skips pages where
        // the bridge is missing.
        std::string js = "window.__ovtEmit && window.__ovtEmit(";
        json::append_string(js, event);
        js += ",";
        json::append_compact(js, payload);
        js += ");";
        on_window_thread([core, js = std::move(js)] {
            if (core->alive && own_page(core->view))
                webkit_web_view_evaluate_javascript(core->view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr);
        });
    });

    // The setup hook runs once the window exists; its minimum size is set here.
    gtk_window_set_geometry_hints(GTK_WINDOW(core->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    // setup runs after the window, view and bridge exist and before the first page load starts.
    if (hooks.setup) hooks.setup(app);

    webkit_web_view_load_uri(core->view, (std::string(kOrigin) + config.window.url).c_str());
    gtk_widget_show_all(core->window);
    // A quit requested before this point skips the loop entirely.
    if (!g_quit_requested) gtk_main();

    // Detaching the sink and clearing alive turn later events and answers into no-ops. The final
    // loop then drains pending callbacks, including queued on_window_thread calls and the destroy
    // handler.
    app.set_event_sink(nullptr);
    core->alive = false;
    if (core->window) gtk_widget_destroy(core->window);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    return {};
}

constexpr WindowModule kModule{kWindowModuleVersion, &run, &request_quit};

}  // namespace
}  // namespace ovt::shell

// C linkage and default visibility give the program a stable name to look up in the opened module.
extern "C" __attribute__((visibility("default"))) const ovt::shell::WindowModule* ovt_window_module() {
    return &ovt::shell::kModule;
}
