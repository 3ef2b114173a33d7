#pragma once
// One end of the connection between the app and its window process: JSON messages, one per
// line, over a connected stream socket. Messages are read on the main thread and sent from any
// thread, in the order they were sent. A peer that closes its end, sends a line that is not a
// JSON object, or a line over the size limit, ends the channel.
#include <glib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/child_process.h"
#include "shell/gtk/shared/main_thread.h"

namespace corvane::gtk {

class MessageChannel : public std::enable_shared_from_this<MessageChannel> {
public:
    using Received = std::function<void(const nlohmann::json& message)>;
    using Closed = std::function<void()>;
    // Takes a line before it is parsed, and gives true when it has handled it.
    using LineFilter = std::function<bool(std::string_view line)>;

    // The longest line either end accepts: far above any page answer or built-in file.
    static constexpr std::size_t MAX_LINE = 64u << 20;

    // Main thread: starts reading `socket`. `received` and `closed` run on the main thread;
    // `closed` once, when the peer ended the channel (never after close()).
    static std::shared_ptr<MessageChannel> open(UniqueFd socket, std::shared_ptr<MainThread> main, Received received,
                                                Closed closed);
    ~MessageChannel();
    MessageChannel(const MessageChannel&) = delete;
    MessageChannel& operator=(const MessageChannel&) = delete;

    // Any thread: a message written as one line of JSON (message::encode), without its newline.
    // Dropped once the channel is closed.
    void send_line(std::string line);
    // Main thread: lines `filter` takes skip the parser (for frequent messages handed on as text).
    void set_line_filter(LineFilter filter);
    // Main thread: stops reading and writing and closes the socket; no callback follows.
    void close();
    bool is_open() const;

private:
    MessageChannel(UniqueFd socket, std::shared_ptr<MainThread> main, Received received, Closed closed);
    void start_reading();
    static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
    static gboolean on_writable(gint fd, GIOCondition condition, gpointer self);
    bool read_available();
    bool take_lines();
    void flush();
    void end();

    UniqueFd socket_;
    std::shared_ptr<MainThread> main_;
    Received received_;
    Closed closed_;
    LineFilter line_filter_;

    // Main thread only.
    guint read_watch_ = 0;
    guint write_watch_ = 0;
    std::string incoming_;

    mutable std::mutex mutex_;
    std::string outgoing_;
    bool flush_posted_ = false;
    bool open_ = true;
};

}  // namespace corvane::gtk
