/*
 * Serves the browser page and relays each WebSocket call to a door over a socketpair. One thread
 * runs all the lws callbacks: OnCall handles the WebSocket side, OnStream the door's side, and
 * both share a WebCall with a buffer for each direction. A finished handshake becomes an Arrival
 * in a queue, which the host empties through AddPollFds and Ready. When one side is slow, reading
 * of the other is paused instead of letting its buffer grow. The thread must have ended before the
 * lws context is destroyed.
 */
#include "tools/nodehost/web_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libwebsockets.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "tools/nodehost/arrival_queue.h"
#include "tools/nodehost/options.h"
#include "tools/nodehost/telnet_transport.h"

namespace nodehost {

namespace {

// What the relay holds for a caller before it stops reading that side.
constexpr size_t kHeld = 64 * 1024;
constexpr size_t kChunk = 16 * 1024;

std::string Trim(const std::string& s) {
  // An empty or all-blank string gives npos for `a`, and the substr must not run with that.
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

bool IpAddress(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace

std::string WebPeer(const std::string& socket, const std::string& forwarded_for,
                    const std::string& proxy) {
  // The server's socket takes both families: an IPv4 caller shows as such.
  std::string socket_peer = socket;
  if (socket_peer.rfind("[::ffff:", 0) == 0 && socket_peer.find('.') != std::string::npos)
    socket_peer = socket_peer.substr(8, socket_peer.find(']') - 8) +
                  socket_peer.substr(socket_peer.find(']') + 1);
  if (proxy.empty() || PeerHost(socket_peer) != proxy) return socket_peer;
  // The proxy appends the address it saw; what stands before it came from
  // the caller and proves nothing.
  size_t comma = forwarded_for.rfind(',');
  std::string last =
      Trim(comma == std::string::npos ? forwarded_for : forwarded_for.substr(comma + 1));
  // A missing header, a word or an address with a port does not parse, and the socket's peer
  // stands in. An address taken from the header is logged without a port.
  return IpAddress(last) ? last : socket_peer;
}

namespace {

// One call's state, made at ESTABLISHED and deleted at CLOSED. `fd` is the same descriptor that
// `stream` was adopted from: lws closes it, so nothing here may close it after adoption.
struct WebCall {
  lws* ws = nullptr;
  lws* stream = nullptr;  // the relay's end of the door's stream, adopted
  int fd = -1;
  std::string out;  // for the browser
  std::string in;   // for the door
  bool door_gone = false, ws_paused = false, stream_paused = false;
};

// The per-session room lws keeps for each WebSocket.
struct CallSlot {
  WebCall* call;
};

}  // namespace

struct WebTransport::Server {
  WebOptions options;
  ArrivalQueue arrivals;
  lws_context* context = nullptr;
  lws_vhost* vhost = nullptr;
  lws_http_mount page{}, xterm{};
  std::thread thread;
  std::atomic<bool> quit{false}, stopped{false};
  // Set by AddPollFds and read by Ready; the lws thread does not touch it, so it needs no atomic.
  bool accepting = false;

  static Server* Of(lws* wsi) {
    return static_cast<Server*>(lws_context_user(lws_get_context(wsi)));
  }

  // The browser's keys go to the door; while the door does not take them
  // the WebSocket is not read.
  static void ToDoor(WebCall& c) {
    while (!c.in.empty()) {
      // Must not block, since one thread serves all calls. MSG_NOSIGNAL turns a closed door into
      // an error instead of a SIGPIPE that would end the host.
      ssize_t n = send(c.fd, c.in.data(), c.in.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        c.in.erase(0, size_t(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!c.ws_paused) lws_rx_flow_control(c.ws, 0);
        c.ws_paused = true;
        lws_callback_on_writable(c.stream);
        return;
      }
      c.in.clear();  // the door has gone; its end says so soon
    }
    if (c.ws_paused) lws_rx_flow_control(c.ws, 1);
    c.ws_paused = false;
  }

  // Sets `stream` only when the whole relay stands; on failure it stays null and OnCall closes the
  // WebSocket. The arrival is pushed last, so the host never gets a call without a relay.
  void Arrived(lws* wsi, WebCall& c) {
    char forwarded[256] = "";
    // A header too long for the buffer counts as none, so a cut-off address is not used.
    if (lws_hdr_copy(wsi, forwarded, sizeof forwarded, WSI_TOKEN_X_FORWARDED_FOR) < 0)
      forwarded[0] = 0;
    Arrival a;
    a.transport = "web";
    a.peer = WebPeer(PeerAddress(lws_get_socket_fd(wsi)), forwarded, options.proxy);
    a.terminal_type = "xterm.js";
    a.unicode = true;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    // Only the relay's end is made non-blocking, so that the read in OnStream cannot hold up the
    // other calls. The door's end stays as socketpair made it.
    fcntl(pair[1], F_SETFL, O_NONBLOCK);
    lws_sock_file_fd_type fd;
    fd.filefd = pair[1];
    // Passing `wsi` as the parent makes lws close this stream along with the WebSocket.
    c.stream = lws_adopt_descriptor_vhost(vhost, LWS_ADOPT_RAW_FILE_DESC, fd, "door-stream", wsi);
    if (!c.stream) {
      close(pair[0]);
      close(pair[1]);
      return;
    }
    lws_set_opaque_user_data(c.stream, &c);
    c.fd = pair[1];
    a.fd = pair[0];
    arrivals.Push(std::move(a));
  }

  static int OnCall(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    auto* slot = static_cast<CallSlot*>(user);
    Server* s = Of(wsi);
    switch (reason) {
      case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
        return s->stopped ? -1 : 0;
      case LWS_CALLBACK_ESTABLISHED:
        slot->call = new WebCall;
        slot->call->ws = wsi;
        s->Arrived(wsi, *slot->call);
        if (!slot->call->stream) return -1;
        break;
      case LWS_CALLBACK_RECEIVE:
        if (!slot->call || !slot->call->stream) break;
        slot->call->in.append(static_cast<const char*>(in), len);
        ToDoor(*slot->call);
        break;
      case LWS_CALLBACK_SERVER_WRITEABLE: {
        if (!slot->call) break;
        WebCall& c = *slot->call;
        if (!c.out.empty()) {
          size_t n = std::min(c.out.size(), kChunk);
          // lws_write puts the frame header in the LWS_PRE bytes before the data, so that room
          // must belong to the buffer.
          std::vector<unsigned char> buf(LWS_PRE + n);
          std::memcpy(buf.data() + LWS_PRE, c.out.data(), n);
          if (lws_write(wsi, buf.data() + LWS_PRE, n, LWS_WRITE_BINARY) < int(n)) return -1;
          c.out.erase(0, n);
          // One chunk is always enough to resume: `out` holds at most 65535 + 16384 = 81919 bytes,
          // and 16384 less is 65535, just under kHeld.
          if (c.stream_paused && c.stream) lws_rx_flow_control(c.stream, 1);
          c.stream_paused = false;
          if (!c.out.empty()) lws_callback_on_writable(wsi);
        }
        // Closes only when `out` is empty, so the door's last output still reaches the browser.
        if (c.out.empty() && c.door_gone) {
          lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL, nullptr, 0);
          return -1;
        }
        break;
      }
      case LWS_CALLBACK_CLOSED:
        if (slot->call) {
          // The tab is gone: the door's stream, a child of the WebSocket,
          // closes with it (carrier lost).
          if (slot->call->stream) lws_set_opaque_user_data(slot->call->stream, nullptr);
          delete slot->call;
          slot->call = nullptr;
        }
        break;
      default:
        break;
    }
    return 0;
  }

  // A null `c` means the WebSocket closed first and its WebCall is deleted; OnCall clears the
  // pointer before the delete for this reason.
  static int OnStream(lws* wsi, lws_callback_reasons reason, void*, void*, size_t) {
    auto* c = static_cast<WebCall*>(lws_get_opaque_user_data(wsi));
    switch (reason) {
      case LWS_CALLBACK_RAW_RX_FILE: {
        if (!c) return -1;
        // Checked before the read, so the bytes stay in the socket and the door is held back in
        // turn.
        if (c->out.size() >= kHeld) {
          lws_rx_flow_control(wsi, 0);
          c->stream_paused = true;
          break;
        }
        char buf[kChunk];
        ssize_t n = read(c->fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        if (n <= 0) {
          c->door_gone = true;
          lws_callback_on_writable(c->ws);
          return -1;
        }
        c->out.append(buf, size_t(n));
        lws_callback_on_writable(c->ws);
        break;
      }
      case LWS_CALLBACK_RAW_WRITEABLE_FILE:
        if (c) ToDoor(*c);
        break;
      case LWS_CALLBACK_RAW_CLOSE_FILE:
        if (c) {
          c->stream = nullptr;
          c->door_gone = true;
          lws_callback_on_writable(c->ws);
        }
        break;
      default:
        break;
    }
    return 0;
  }

  static int OnHttp(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    // lws_cancel_service raises this just to wake the loop; there is nothing to handle.
    if (reason == LWS_CALLBACK_EVENT_WAIT_CANCELLED) return 0;
    return lws_callback_http_dummy(wsi, reason, user, in, len);
  }
};

namespace {

// The first entry serves plain HTTP, "cyclone" is the subprotocol that the page's WebSocket asks
// for, and "door-stream" must match the name given at adoption. The null entry ends the list.
const lws_protocols kProtocols[] = {
    {"http", WebTransport::Server::OnHttp, 0, 0, 0, nullptr, 0},
    {"cyclone", WebTransport::Server::OnCall, sizeof(CallSlot), 4096, 0, nullptr, 0},
    {"door-stream", WebTransport::Server::OnStream, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

WebTransport::WebTransport(const WebOptions& options) : server_(std::make_unique<Server>()) {
  Server& s = *server_;
  // The mounts and the interface name point into this copy's strings, so it must stay unchanged
  // while the context lives.
  s.options = options;
  if (access((options.page_dir + "/index.html").c_str(), R_OK) != 0 ||
      access((options.xterm_dir + "/lib/xterm.js").c_str(), R_OK) != 0)
    Fail("the web page is not installed in " + options.page_dir + " (run `npm ci` in web/)");
  lws_set_log_level(LLL_ERR, nullptr);
  s.xterm.mountpoint = "/xterm";
  s.xterm.mountpoint_len = 6;
  s.xterm.origin = s.options.xterm_dir.c_str();
  s.xterm.origin_protocol = LWSMPRO_FILE;
  s.page.mount_next = &s.xterm;
  s.page.mountpoint = "/";
  s.page.mountpoint_len = 1;
  s.page.origin = s.options.page_dir.c_str();
  s.page.def = "index.html";
  s.page.origin_protocol = LWSMPRO_FILE;
  lws_context_creation_info info{};
  // Without this option lws_create_context would make a vhost itself; here it is made separately,
  // so a port that cannot be had gets its own message.
  info.options = LWS_SERVER_OPTION_EXPLICIT_VHOSTS;
  info.user = &s;
  s.context = lws_create_context(&info);
  if (!s.context) Fail("cannot start the web server");
  info.port = options.port;
  info.iface = s.options.address.c_str();
  info.protocols = kProtocols;
  info.mounts = &s.page;
  // A connection that does not get to its WebSocket in time is let go.
  info.timeout_secs = unsigned(std::max(1, options.handshake_ms / 1000));
  // Whole seconds and at least 1: 30000 ms gives 30, and 500 ms gives 1 where the division alone
  // gives 0.
  info.timeout_secs_ah_idle = info.timeout_secs;
  info.keepalive_timeout = 5;
  s.vhost = lws_create_vhost(s.context, &info);
  if (!s.vhost) {
    lws_context_destroy(s.context);
    Fail("cannot listen on " + options.address + " port " + std::to_string(options.port) +
         " for the web page");
  }
  // Asked back from lws because with port 0 the system picks the port.
  port_ = lws_get_vhost_listen_port(s.vhost);
  // Started last, as the callbacks use `vhost` and the options from the first connection on.
  s.thread = std::thread([&s] {
    while (!s.quit) lws_service(s.context, 0);
  });
}

WebTransport::~WebTransport() {
  // The order matters: set the flag, wake lws_service so that the loop sees it, join, and only
  // then destroy the context the thread was using.
  server_->quit = true;
  lws_cancel_service(server_->context);
  server_->thread.join();
  lws_context_destroy(server_->context);
}

void WebTransport::AddPollFds(std::vector<pollfd>& fds, bool accepting) {
  // Calls wait in the queue until the host takes callers.
  server_->accepting = accepting;
  pollfd p = server_->arrivals.PollFd();
  // poll skips a negative descriptor, so the entry keeps its place in the list but reports
  // nothing.
  if (!accepting) p.fd = -1;
  fds.push_back(p);
}

void WebTransport::Ready(const pollfd*, size_t, std::vector<Arrival>& arrivals) {
  if (server_->accepting) server_->arrivals.Take(arrivals);
}

void WebTransport::Stop() {
  // From here OnCall refuses new handshakes. Calls already taken by the host are still relayed
  // until the destructor runs.
  server_->stopped = true;
  server_->arrivals.Drop();
}

}  // namespace nodehost
