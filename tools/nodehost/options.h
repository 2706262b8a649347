// The node host's command line.
#pragma once
#include <string>
#include <vector>

#include "tools/lib/board_writer.h"

namespace nodehost {

struct HostOptions {
  int port = 2323;
  std::string listen = "127.0.0.1";
  int first_node = 1, last_node = 4;
  std::string board = "board", door, caller, charset = "auto", log, tmux = "cyclone";
  std::string screen_dumps;
  bool tmux_consoles = true;            // --consoles none: the consoles run without a terminal
  int max_calls = 0;                    // calls at once; 0: one on every node
  int agent_port = -1;                  // the balancer's agent check; -1: none
  std::vector<std::string> proxy_from;  // addresses whose connections start with a PROXY header
  int minutes = 60;
  int ttype_wait_ms = 1500, stop_wait_s = 10;
  bool reconfigure = false;  // every call writes the board options over EXPRESS.CFn
  int max_per_address = 3;   // calls at once from one address; 0: no limit
  // The other transports' ports: -1 is off, 0 any free port.
  int ssh_port = -1, rlogin_port = -1, web_port = -1;
  std::string ssh_key;        // [DIR/ssh_host_ed25519_key]
  std::string web_dir;        // the page and its scripts
  std::string web_proxy;      // the reverse proxy whose X-Forwarded-For is believed
  int handshake_wait_s = 30;  // SSH, rlogin and WebSocket handshakes
  bool ask_name = false;      // ask even when the handshake gave a name
  tools::BoardSettings board_files;
  std::vector<std::string> switches;
};

// Nodes a host serves: the drop file keeps a node's number in a byte.
constexpr int kMaxNode = 255;

extern const char kUsage[];

// Exits with a message naming the fault for a command line it cannot use.
HostOptions ParseHostOptions(const std::vector<std::string>& args);

[[noreturn]] void Fail(const std::string& message);

}  // namespace nodehost
