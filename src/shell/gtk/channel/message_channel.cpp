#include "shell/gtk/channel/message_channel.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace corvane::gtk {

namespace {

// Messages a peer has not taken yet; a peer that falls this far behind is taken as hung.
constexpr std::size_t MAX_BACKLOG = 256u << 20;
constexpr std::size_t READ_CHUNK = 64u << 10;
constexpr std::size_t WRITE_CHUNK = 1u << 20;

}  // namespace

MessageChannel::MessageChannel(UniqueFd socket, std::shared_ptr<MainThread> main, Received received, Closed closed)
    : socket_(std::move(socket)), main_(std::move(main)), received_(std::move(received)), closed_(std::move(closed)) {}

std::shared_ptr<MessageChannel> MessageChannel::open(UniqueFd socket, std::shared_ptr<MainThread> main,
                                                     Received received, Closed closed) {
    int flags = fcntl(socket.get(), F_GETFL);
    if (flags >= 0) fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK);
    // Programs started from here must not hold the channel open after this process is gone.
    fcntl(socket.get(), F_SETFD, FD_CLOEXEC);
    std::shared_ptr<MessageChannel> channel(
        new MessageChannel(std::move(socket), std::move(main), std::move(received), std::move(closed)));
    channel->start_reading();
    return channel;
}

MessageChannel::~MessageChannel() {
    if (read_watch_) g_source_remove(read_watch_);
    if (write_watch_) g_source_remove(write_watch_);
}

void MessageChannel::start_reading() {
    read_watch_ =
        g_unix_fd_add(socket_.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, this);
}

bool MessageChannel::is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

void MessageChannel::send_line(std::string line) {
    line += '\n';
    std::lock_guard lock(mutex_);
    if (!open_) return;
    outgoing_ += line;
    if (flush_posted_) return;
    flush_posted_ = true;
    main_->post([channel = weak_from_this()] {
        if (auto alive = channel.lock()) alive->flush();
    });
}

void MessageChannel::set_line_filter(LineFilter filter) {
    line_filter_ = std::move(filter);
}

void MessageChannel::close() {
    if (read_watch_) g_source_remove(read_watch_);
    if (write_watch_) g_source_remove(write_watch_);
    read_watch_ = write_watch_ = 0;
    std::lock_guard lock(mutex_);
    open_ = false;
    outgoing_.clear();
    socket_.reset();
}

// The peer went, or broke the rules: the channel ends, and the owner hears of it once.
void MessageChannel::end() {
    if (!is_open()) return;
    close();
    if (closed_) closed_();
}

gboolean MessageChannel::on_readable(gint, GIOCondition, gpointer self) {
    // A message may end the owner's interest in this channel; it lives until this returns.
    auto channel = static_cast<MessageChannel*>(self)->shared_from_this();
    bool more = channel->read_available();
    bool fine = channel->take_lines();
    if (!channel->is_open()) return G_SOURCE_REMOVE;  // close() removed this watch already
    if (more && fine) return G_SOURCE_CONTINUE;
    channel->read_watch_ = 0;
    channel->end();
    return G_SOURCE_REMOVE;
}

// Reads what the socket holds now; false when the peer closed its end or the read failed.
bool MessageChannel::read_available() {
    char buffer[READ_CHUNK];
    while (true) {
        ssize_t got = ::read(socket_.get(), buffer, sizeof buffer);
        if (got > 0) {
            incoming_.append(buffer, static_cast<std::size_t>(got));
            if (incoming_.size() > MAX_LINE) return true;  // take_lines decides
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Hands on every complete line; false when one is not a JSON object or a line grows too long.
bool MessageChannel::take_lines() {
    std::size_t start = 0;
    while (is_open()) {
        std::size_t end = incoming_.find('\n', start);
        if (end == std::string::npos) break;
        std::string_view line(incoming_.data() + start, end - start);
        start = end + 1;
        if (line_filter_ && line_filter_(line)) continue;
        auto message = nlohmann::json::parse(line, nullptr, false);
        if (!message.is_object()) return false;
        if (received_) received_(message);
    }
    incoming_.erase(0, start);
    return incoming_.size() <= MAX_LINE;
}

// Main thread: writes what the socket takes now, and waits for room for the rest.
void MessageChannel::flush() {
    bool broken = false;
    {
        std::lock_guard lock(mutex_);
        flush_posted_ = false;
        if (!open_ || write_watch_) return;
        std::size_t sent = 0;
        while (sent < outgoing_.size()) {
            std::size_t size = std::min(outgoing_.size() - sent, WRITE_CHUNK);
            ssize_t wrote = ::send(socket_.get(), outgoing_.data() + sent, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (wrote > 0) {
                sent += static_cast<std::size_t>(wrote);
                continue;
            }
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                write_watch_ = g_unix_fd_add(socket_.get(), G_IO_OUT, on_writable, this);
            } else {
                broken = true;
            }
            break;
        }
        outgoing_.erase(0, sent);
        if (outgoing_.size() > MAX_BACKLOG) broken = true;
    }
    if (broken) end();
}

gboolean MessageChannel::on_writable(gint, GIOCondition, gpointer self) {
    auto channel = static_cast<MessageChannel*>(self)->shared_from_this();
    channel->write_watch_ = 0;
    channel->flush();
    return G_SOURCE_REMOVE;
}

}  // namespace corvane::gtk
