/*
 * Turns the nodehost command line into a HostOptions that starts out filled with defaults.
 * ParseHostOptions walks the words through ToolArgs and checks numbers, node ranges and word lists
 * as they are met; a value that does not fit ends the program through Fail, so it never reaches
 * the caller. Options outside the chain are offered to the board writer's settings before they are
 * refused. Paths and ports are only recorded here.
 */
#include "tools/nodehost/options.h"

#include <cstdio>
#include <cstdlib>

#include "tools/lib/tool_args.h"
#include "tools/nodehost/proxy_protocol.h"

namespace nodehost {

// The values in brackets are written by hand and repeat the defaults of HostOptions (2323, 1-4,
// 60, 1500, 30, 10, 3), so a default changed in options.h has to be changed here as well.
const char kUsage[] =
    "usage: nodehost [options] [boardfile write options]\n"
    "\n"
    "Listens for telnet callers (and SSH, rlogin and web callers when asked) and runs\n"
    "the door for each on a free node. Each node has a console, a tmux window the\n"
    "sysop watches and types into (status bar and hot keys included); the window's\n"
    "name says who is on it. Attach with\n"
    "  tmux -L SERVER attach -t nodes\n"
    "(window N is node N; the window after the last node's, at least 10, the call log).\n"
    "SIGTERM, SIGINT or SIGHUP stop the host: every door is ended through its exit\n"
    "procedure and waited for. After a host killed outright, the next host to start\n"
    "on the board ends what it left on this machine and logs its calls as cut off.\n"
    "\n"
    "  --port N              TCP port [2323]\n"
    "  --listen ADDRESS      address to listen on [127.0.0.1]\n"
    "  --nodes A-B           the nodes, 0..255 [1-4]; a node above 9 keeps its files in\n"
    "                        DIR/NODEnn\n"
    "  --max-calls N         at most N calls at once [one on every node]\n"
    "  --consoles tmux|none  the nodes' consoles in tmux windows, or none (the doors\n"
    "                        keep their screens in memory) [tmux]\n"
    "  --agent-port N        answer the balancer's agent check on this TCP port\n"
    "  --proxy-from ADDRESS  connections from this address (the balancer) start with a\n"
    "                        PROXY protocol header naming the caller; may repeat\n"
    "  --board DIR           the board directory: drive C: of the door, its current\n"
    "                        directory, and where the node files are [./board]\n"
    "  --door PATH           the door program [door beside nodehost]\n"
    "  --caller NAME         every caller's name; without it each caller is asked, or\n"
    "                        the name comes from the SSH or rlogin handshake\n"
    "  --ask-name            ask SSH and rlogin callers too\n"
    "  --ssh-port N          take SSH callers on this port too (any user name, no\n"
    "                        password)\n"
    "  --ssh-key FILE        the SSH host key, made when missing\n"
    "                        [DIR/ssh_host_ed25519_key]\n"
    "  --rlogin-port N       take rlogin callers on this port too (the client user\n"
    "                        name is the caller's name)\n"
    "  --web-port N          serve the web page with a terminal on this port too (its\n"
    "                        callers always get UTF-8)\n"
    "  --web-dir DIR         the page's files [the web/ directory of the source tree]\n"
    "  --web-proxy ADDRESS   the reverse proxy in front of the page: its\n"
    "                        X-Forwarded-For names the caller's address\n"
    "  --charset auto|cp437|utf8  what the caller's terminal shows; auto gives UTF-8 to a\n"
    "                        telnet terminal type that is not a CP437 one [auto]\n"
    "  --minutes N           minutes for each call [60]\n"
    "  --log FILE            the call log [DIR/nodehost.log]\n"
    "  --tmux SERVER         the tmux server's socket name [cyclone]\n"
    "  --screen-dumps DIR    each door saves its last screen as DIR/nodeN.bin\n"
    "  --ttype-wait MS       how long to wait for the terminal type [1500]\n"
    "  --handshake-wait SECONDS  how long an SSH, rlogin or web caller may take to\n"
    "                        connect before it is let go [30]\n"
    "  --stop-wait SECONDS   how long a stop waits for the doors before killing them [10]\n"
    "  --max-per-address N   calls at once from one address, on nodes or still being\n"
    "                        greeted; a caller over it is told so and let go (0: no\n"
    "                        limit) [3]\n"
    "  --reconfigure         every call writes the board options (given, else the\n"
    "                        sample board's) over the node's EXPRESS.CFn\n"
    "  -- SWITCHES           more switches for the door\n"
    "  boardfile write options (boardfile --help) set up a sample board in DIR the first\n"
    "  time (--board-name, --sysop, ...) and the callers' drop files (--security, ...).\n"
    "  Board files already in DIR are kept: calls use what EXPRESS.CFn holds, so\n"
    "  boardfile write DIR -n N --update --no-drop-file ... lasts (unless --reconfigure).\n";

// Declared [[noreturn]] in the header, so ToolFail must not come back; the parser leans on this
// and has no fallback after a failed check.
void Fail(const std::string& message) {
  tools::ToolFail("nodehost", message);
}

// Options are applied left to right into o, so a plain option given twice keeps its last value,
// while --proxy-from adds to a list. The first bad one ends the program, and --help counts only
// once it is reached: an error before it wins.
HostOptions ParseHostOptions(const std::vector<std::string>& list) {
  HostOptions o;
  tools::ToolArgs args("nodehost", list);
  while (args.Next()) {
    const std::string& a = args.Arg();
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--port") {
      o.port = args.Number(0, 65535);
    } else if (a == "--listen") {
      o.listen = args.Value();
    } else if (a == "--nodes") {
      std::string v = args.Value();
      // Without a dash, find gives npos and substr(0, npos) is the whole text, so "3" means node 3
      // alone: first_node and last_node are both 3.
      size_t dash = v.find('-');
      auto node = [&](const std::string& text) {
        // The limit of three digits keeps std::stoi from throwing out_of_range; 256 to 999 then
        // fail the comparison with kMaxNode. An empty part, as in "-4" or "2-", fails the digits
        // test before stoi is tried.
        bool digits = !text.empty() && text.size() <= 3 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stoi(text) > kMaxNode)
          Fail("--nodes wants A-B with nodes 0.." + std::to_string(kMaxNode) + ", not '" + v + "'");
        return std::stoi(text);
      };
      o.first_node = node(v.substr(0, dash));
      // Only the first dash splits: "1-4-6" leaves "4-6" for the second node, which is refused for
      // its dash.
      o.last_node = dash == std::string::npos ? o.first_node : node(v.substr(dash + 1));
      if (o.last_node < o.first_node) Fail("--nodes A-B wants A <= B");
    } else if (a == "--max-calls") {
      // Node numbers start at 0, so there can be kMaxNode + 1 = 256 nodes. The range starts at 1
      // because 0 is the default that stands for one call on every node.
      o.max_calls = args.Number(1, kMaxNode + 1);
    } else if (a == "--consoles") {
      std::string v = args.Value();
      if (v != "tmux" && v != "none") Fail("--consoles is tmux or none, not " + v);
      o.tmux_consoles = v == "tmux";
    } else if (a == "--agent-port") {
      // The range starts at 0, as -1 is the default that means no agent port: leaving the option
      // out keeps it off. The SSH, rlogin and web ports work the same way.
      o.agent_port = args.Number(0, 65535);
    } else if (a == "--proxy-from") {
      std::string v = args.Value(), address;
      if (!CanonicalAddress(v, address)) Fail("--proxy-from wants a numeric address, not " + v);
      o.proxy_from.push_back(address);
    } else if (a == "--board") {
      o.board = args.Value();
    } else if (a == "--door") {
      o.door = args.Value();
    } else if (a == "--ssh-port") {
      o.ssh_port = args.Number(0, 65535);
    } else if (a == "--ssh-key") {
      o.ssh_key = args.Value();
    } else if (a == "--rlogin-port") {
      o.rlogin_port = args.Number(0, 65535);
    } else if (a == "--web-port") {
      o.web_port = args.Number(0, 65535);
    } else if (a == "--web-dir") {
      o.web_dir = args.Value();
    } else if (a == "--web-proxy") {
      o.web_proxy = args.Value();
    } else if (a == "--ask-name") {
      o.ask_name = true;
    } else if (a == "--caller") {
      o.caller = args.Value();
    } else if (a == "--charset") {
      o.charset = args.Value();
      if (o.charset != "auto" && o.charset != "cp437" && o.charset != "utf8")
        Fail("--charset is auto, cp437 or utf8, not " + o.charset);
    } else if (a == "--minutes") {
      o.minutes = args.Number(1, 32767);
    } else if (a == "--log") {
      o.log = args.Value();
    } else if (a == "--tmux") {
      o.tmux = args.Value();
    } else if (a == "--screen-dumps") {
      o.screen_dumps = args.Value();
    } else if (a == "--ttype-wait") {
      // Milliseconds, unlike --handshake-wait and --stop-wait, which are in seconds.
      o.ttype_wait_ms = args.Number(0, 60'000);
    } else if (a == "--handshake-wait") {
      o.handshake_wait_s = args.Number(1, 3600);
    } else if (a == "--stop-wait") {
      o.stop_wait_s = args.Number(0, 3600);
    } else if (a == "--reconfigure") {
      o.reconfigure = true;
    } else if (a == "--max-per-address") {
      o.max_per_address = args.Number(0, 1000);
    } else if (!args.TakeBoardOption(o.board_files)) {
      // Reached when neither the chain nor the board settings took the option. The chain comes
      // first, so a board option spelled like one above would not get to TakeBoardOption.
      args.Unknown();
    }
  }
  // Taken after the loop, when args has gone past the options; by the usage text these are the
  // words after "--".
  o.switches = args.Rest();
  return o;
}

}  // namespace nodehost
