/*
 * Runs the command dispatcher over two file descriptors. Input bytes are cut into lines, each line
 * is checked and handed to the dispatcher, and every answer and every application event goes back
 * as one JSON line. All output goes through one shared LineWriter, whose lock keeps lines written
 * from different threads whole. Answer callbacks hold a shared owner of the writer, so answers
 * that arrive after the read loop still have a place to go.
 */
#include "shell/stdio_bridge.hpp"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "util/text.hpp"

namespace ovt::shell {

namespace {

class LineWriter {
public:
    explicit LineWriter(int fd) : fd_(fd) {}

    // The newline is added before the lock is taken, so the line and its terminator go out under
    // one lock. After a partial write the loop sends the rest, and it retries when interrupted by
    // a signal.
    void write_line(std::string line) {
        line.push_back('\n');
        std::lock_guard lock(mutex_);
        std::string_view rest = line;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd_, rest.data(), rest.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return;  // the reader went away; nothing more can be delivered
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    std::mutex mutex_;
};

// Blank lines get no answer. A line that is not JSON is answered with a null id. Once the request
// is an object, its "id" is echoed back whatever its type, and a missing or null "args" becomes an
// empty object.
void handle_line(Dispatcher& dispatcher, const std::shared_ptr<LineWriter>& out, std::string_view line) {
    if (text::trim_view(line).empty()) return;
    auto request = json::parse_strict(line);
    if (!request) {
        out->write_line(bridge_answer_line(nullptr, fail("Invalid request: " + request.error())));
        return;
    }
    nlohmann::json id = nullptr;
    if (request->is_object()) {
        if (auto it = request->find("id"); it != request->end()) id = *it;
    }
    const auto cmd = request->is_object() ? request->find("cmd") : request->end();
    if (!request->is_object() || cmd == request->end() || !cmd->is_string()) {
        out->write_line(bridge_answer_line(id, fail("Invalid request: expected an object with a text member \"cmd\"")));
        return;
    }
    nlohmann::json args = nlohmann::json::object();
    if (auto it = request->find("args"); it != request->end() && !it->is_null()) args = *it;
    const std::string name = cmd->get<std::string>();
    // The answer may come after this returns, so the callback keeps its own copies of the writer
    // pointer and the id.
    dispatcher.dispatch(name, std::move(args),
                        [out, id](Answer answer) { out->write_line(bridge_answer_line(id, answer)); });
}

}  // namespace

// The line is built by hand so the keys keep this order: for id 1, an answer {"a":2} gives
// {"id":1,"ok":{"a":2}}, and the error "x" gives {"id":1,"err":"x"}.
std::string bridge_answer_line(const nlohmann::json& id, const Answer& answer) {
    std::string line = "{\"id\":";
    json::append_compact(line, id);
    if (answer) {
        line += ",\"ok\":";
        json::append_compact(line, *answer);
    } else {
        line += ",\"err\":";
        json::append_string(line, answer.error());
    }
    line += '}';
    return line;
}

std::string bridge_event_line(std::string_view event, const nlohmann::ordered_json& payload) {
    std::string line = "{\"event\":";
    json::append_string(line, event);
    line += ",\"payload\":";
    json::append_compact(line, payload);
    line += '}';
    return line;
}

int run_stdio_bridge(Dispatcher& dispatcher, int in_fd, int out_fd) {
    auto out = std::make_shared<LineWriter>(out_fd);
    // The sink is installed before the first read, so events raised while requests run already go
    // to this output.
    dispatcher.app().set_event_sink([out](std::string_view event, const nlohmann::ordered_json& payload) {
        out->write_line(bridge_event_line(event, payload));
    });

    int status = 0;
    std::string pending;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in_fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            status = 1;
            break;
        }
        if (n == 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t start = 0;
        // Each complete line is handled in turn, then the handled prefix is dropped. Reading
        // "a\nb" handles "a" and keeps "b" until more input or the end of input.
        for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1)
            handle_line(dispatcher, out, std::string_view(pending).substr(start, lf - start));
        pending.erase(0, start);
    }
    // A last line without a newline is still served. This also runs after a read error, before
    // waiting for the answers still due.
    if (!pending.empty()) handle_line(dispatcher, out, pending);
    dispatcher.wait_idle();
    return status;
}

}  // namespace ovt::shell
