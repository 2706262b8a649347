/*
 * Accepts SSH clients on a listening socket and turns each into a plain byte stream that the host
 * receives as an Arrival. Ready accepts a connection, notes its handshake deadline and starts a
 * detached thread, which runs SshCall::Run from the key exchange through the relay to the
 * disconnect. The threads and the transport meet only in Shared, whose mutex guards the handshake
 * deadlines and the thread count. The host's loop has to call Ready by the time Deadline gives,
 * since the deadlines are enforced there.
 */
#include "tools/nodehost/ssh_transport.h"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "tools/nodehost/arrival_queue.h"
#include "tools/nodehost/options.h"
#include "tools/nodehost/telnet_transport.h"

namespace nodehost {

namespace {

// A steady clock, so setting the system's time neither cuts handshakes short nor prolongs them.
// Deadline's values are on this clock too.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// makes a closed peer an error return; without it SIGPIPE could end the whole host.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// The host key: made at the first start, readable by its owner alone.
ssh_key HostKey(const std::string& file) {
  if (access(file.c_str(), F_OK) != 0) {
    ssh_key made = nullptr;
    char* text = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &made) != SSH_OK ||
        ssh_pki_export_privkey_base64(made, nullptr, nullptr, nullptr, &text) != SSH_OK)
      Fail("cannot make an SSH host key");
    ssh_key_free(made);
    // O_EXCL makes the open fail if the file has appeared since the check above, so a key made
    // meanwhile is not overwritten.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    size_t size = std::strlen(text);
    // A short write counts as a failure, as part of a key is of no use.
    bool written = fd >= 0 && write(fd, text, size) == ssize_t(size);
    ssh_string_free_char(text);
    if (fd >= 0) close(fd);
    if (!written) Fail("cannot write the SSH host key " + file + ": " + strerror(errno));
  }
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_file(file.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK)
    Fail("cannot read the SSH host key " + file);
  return key;
}

}  // namespace

// Held through a shared_ptr by the transport and by each call's thread, so a detached thread that
// outlives the transport still has a valid mutex and queue. The last holder frees the bind.
struct SshTransport::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  ssh_bind bind = nullptr;
  ArrivalQueue arrivals;              // calls through their handshakes
  std::map<int, int64_t> handshakes;  // socket -> when it is let go
  size_t threads = 0;

  ~Shared() {
    if (bind) ssh_bind_free(bind);
  }
  // Run calls this while the socket is still open. Once it is closed its number can go to a new
  // connection, and an entry left behind would shut that one down. Erasing an entry that Ready or
  // Stop has already removed does nothing.
  void HandshakeOver(int socket) {
    std::lock_guard<std::mutex> lock(mutex);
    handshakes.erase(socket);
  }
};

namespace {

// One caller's session, from the key exchange to the hang-up.
struct SshCall {
  std::shared_ptr<SshTransport::Shared> shared;
  ssh_session session = nullptr;
  ssh_event event = nullptr;
  int socket = -1;
  std::string peer, user, term;
  ssh_channel channel = nullptr;
  bool shell = false, closed = false, stream_done = false;
  int stream = -1;  // the relay's end of the door's stream
  ssh_server_callbacks_struct server{};
  ssh_channel_callbacks_struct channel_calls{};

  static SshCall* Of(void* userdata) { return static_cast<SshCall*>(userdata); }

  // Every caller is a guest: whatever the client offers lets it in.
  static int AuthNone(ssh_session, const char* user, void* me) {
    // The first name that is not empty stays; later attempts under another name do not change it.
    if (Of(me)->user.empty() && user) Of(me)->user = user;
    return SSH_AUTH_SUCCESS;
  }
  static int AuthPassword(ssh_session s, const char* user, const char*, void* me) {
    return AuthNone(s, user, me);
  }
  static ssh_channel OpenSession(ssh_session session, void* me) {
    SshCall& c = *Of(me);
    if (c.channel) return nullptr;  // one channel a call
    c.channel = ssh_channel_new(session);
    // libssh keeps a pointer to this structure, so it is a member of the call and lives as long as
    // the channel.
    ssh_callbacks_init(&c.channel_calls);
    c.channel_calls.userdata = me;
    c.channel_calls.channel_data_function = Data;
    c.channel_calls.channel_eof_function = Eof;
    c.channel_calls.channel_close_function = Eof;
    c.channel_calls.channel_pty_request_function = Pty;
    c.channel_calls.channel_pty_window_change_function = WindowChange;
    c.channel_calls.channel_shell_request_function = Shell;
    ssh_set_channel_callbacks(c.channel, &c.channel_calls);
    return c.channel;
  }
  static int Pty(ssh_session, ssh_channel, const char* term, int, int, int, int, void* me) {
    Of(me)->term = term ? std::string(term).substr(0, 40) : "";
    return SSH_OK;
  }
  static int WindowChange(ssh_session, ssh_channel, int, int, int, int, void*) { return SSH_OK; }
  static int Shell(ssh_session, ssh_channel, void* me) {
    // Only a flag: the handshake loop in Run sees it after the poll returns and goes on to the
    // relay.
    Of(me)->shell = true;
    return SSH_OK;
  }
  static void Eof(ssh_session, ssh_channel, void* me) { Of(me)->closed = true; }
  // The caller's keys go to the door as they come.
  static int Data(ssh_session, ssh_channel, void* data, uint32_t size, int, void* me) {
    SshCall& c = *Of(me);
    if (c.stream >= 0 && !c.stream_done && !WriteAll(c.stream, static_cast<char*>(data), size))
      c.stream_done = true;
    // All bytes are reported as consumed, even with no stream to take them; otherwise libssh would
    // keep them and offer them again.
    return int(size);
  }
  // The door's bytes go to the caller; its end closed is the hang-up.
  static int FromDoor(socket_t fd, int, void* me) {
    SshCall& c = *Of(me);
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return SSH_OK;
    // A read of 0 means the other end of the pair is closed. Like a failed channel write, it ends
    // the relay loop in Run.
    if (n <= 0 || ssh_channel_write(c.channel, buf, uint32_t(n)) == SSH_ERROR) c.stream_done = true;
    return SSH_OK;
  }

  bool Alive() const {
    return !closed && !(ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR));
  }

  void Run();
};

// Runs on the call's own thread and polls with no timeout. What ends a stalled handshake is the
// shutdown of its socket by Ready or Stop, which makes the poll return.
void SshCall::Run() {
  ssh_callbacks_init(&server);
  server.userdata = this;
  server.auth_none_function = AuthNone;
  server.auth_password_function = AuthPassword;
  server.channel_open_request_session_function = OpenSession;
  ssh_set_server_callbacks(session, &server);
  bool ok = ssh_handle_key_exchange(session) == SSH_OK;
  if (ok) {
    ssh_set_auth_methods(session, SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD);
    event = ssh_event_new();
    ok = event && ssh_event_add_session(event, session) == SSH_OK;
    while (ok && !shell && Alive()) ok = ssh_event_dopoll(event, -1) != SSH_ERROR;
    ok = ok && shell && Alive();
  }
  // Done after success and failure alike, so the entry is gone before the relay starts and a long
  // call is not cut off by the handshake limit.
  shared->HandshakeOver(socket);
  int pair[2] = {-1, -1};
  if (ok && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
    // One end stays here for the relay, the other travels with the arrival. Closing either one
    // shows up as end of stream at the other.
    stream = pair[1];
    Arrival a;
    a.fd = pair[0];
    a.transport = "ssh";
    a.peer = peer;
    a.name = user;
    a.terminal_type = term;
    shared->arrivals.Push(std::move(a));
    ssh_event_add_fd(event, stream, POLLIN, FromDoor, this);
    // Nothing runs while the call is idle: the poll waits for either side.
    while (!stream_done && Alive() && ssh_channel_is_open(channel))
      if (ssh_event_dopoll(event, -1) == SSH_ERROR) break;
    // Taken out of the event before it is closed, so the event never polls a descriptor number
    // that may have been reused.
    ssh_event_remove_fd(event, stream);
    close(stream);  // the door's carrier drops
    if (Alive() && ssh_channel_is_open(channel)) {
      ssh_channel_request_send_exit_status(channel, 0);
      ssh_channel_send_eof(channel);
      ssh_channel_close(channel);
      // The client ends the session itself; it is not waited for long.
      for (int i = 0; i < 20 && !(ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)); ++i)
        if (ssh_event_dopoll(event, 100) == SSH_ERROR) break;
    }
  }
  if (event) ssh_event_free(event);
  ssh_disconnect(session);
  ssh_free(session);
}

}  // namespace

// The bind supplies the host key and the server side of the handshake, but does not listen itself:
// ListenTcp opens the socket, and sets port_ to the real port when 0 was asked for.
SshTransport::SshTransport(const std::string& address, int port, const std::string& key_file,
                           int handshake_ms)
    : shared_(std::make_shared<Shared>()), port_(port), handshake_ms_(handshake_ms) {
  ssh_init();
  shared_->bind = ssh_bind_new();
  if (!shared_->bind ||
      ssh_bind_options_set(shared_->bind, SSH_BIND_OPTIONS_IMPORT_KEY, HostKey(key_file)) != SSH_OK)
    Fail("cannot set up the SSH server");
  listener_ = ListenTcp(address, port_);
}

SshTransport::~SshTransport() {
  // Stop locks the same mutex, so it has to finish before the lock below is taken.
  Stop();
  // Calls still relaying end when their streams close; they are given a
  // moment so that none is cut off in the middle of libssh at exit.
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->changed.wait_for(lock, std::chrono::seconds(3), [&] { return shared_->threads == 0; });
}

void SshTransport::AddPollFds(std::vector<pollfd>& fds, bool accepting) {
  // The listener keeps its slot even when not accepting, since poll skips a descriptor of -1 and
  // Ready expects it at index 0.
  fds.push_back({accepting ? listener_ : -1, POLLIN, 0});
  fds.push_back(shared_->arrivals.PollFd());
}

void SshTransport::Ready(const pollfd* fds, size_t count, std::vector<Arrival>& arrivals) {
  while (count >= 1 && fds[0].revents && listener_ >= 0) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      // Only handshakes count towards the limit; calls already in their relay do not.
      if (shared_->handshakes.size() >= kMaxHandshakes) {
        close(fd);
        continue;
      }
    }
    auto call = std::make_unique<SshCall>();
    call->shared = shared_;
    call->socket = fd;
    call->peer = PeerAddress(fd);
    call->session = ssh_new();
    if (!call->session || ssh_bind_accept_fd(shared_->bind, call->session, fd) != SSH_OK) {
      if (call->session) ssh_free(call->session);
      close(fd);
      continue;
    }
    {
      // Entered before the thread starts. Otherwise a handshake that fails at once could erase its
      // entry before it was made, and a stale one would stay.
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->handshakes[fd] = NowMs() + handshake_ms_;
      ++shared_->threads;
    }
    std::thread([call = std::move(call)] {
      // This copy keeps the mutex alive after the call drops its own reference. Declared before
      // the lock, it is destroyed after it, so the mutex is released before Shared can go.
      std::shared_ptr<Shared> shared = call->shared;
      call->Run();
      call->shared.reset();
      std::lock_guard<std::mutex> lock(shared->mutex);
      --shared->threads;
      shared->changed.notify_all();
    }).detach();
  }
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // A client too slow in the handshake is cut off: its thread's waits end.
  int64_t now = NowMs();
  for (auto it = shared_->handshakes.begin(); it != shared_->handshakes.end();)
    if (it->second <= now) {
      // shutdown and not close: the thread still uses the descriptor and its number must stay
      // taken. With a limit of 5000 ms, a client accepted at 1000 is cut off by the first Ready at
      // 6000 or later.
      shutdown(it->first, SHUT_RDWR);
      it = shared_->handshakes.erase(it);
    } else {
      ++it;
    }
  shared_->arrivals.Take(arrivals);
}

int64_t SshTransport::Deadline() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // INT64_MAX stands for no handshake pending.
  int64_t due = INT64_MAX;
  for (const auto& [fd, when] : shared_->handshakes) due = std::min(due, when);
  return due;
}

// Ends the listening, the pending handshakes and the arrivals not yet taken. Running relays go on,
// and the destructor waits for them. Setting listener_ to -1 keeps a second call from closing the
// descriptor again.
void SshTransport::Stop() {
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  for (const auto& [fd, when] : shared_->handshakes) shutdown(fd, SHUT_RDWR);
  shared_->handshakes.clear();
  shared_->arrivals.Drop();
}

}  // namespace nodehost
