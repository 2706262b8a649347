#include "tools/nodehost/options.h"

#include "tools/lib/tool_args.h"

namespace nodehost {

const char kUsage[] =
    "usage: nodehost [options] [boardfile write options]\n"
    "\n"
    "Listens for telnet callers (and SSH, rlogin and web callers when asked) and runs\n"
    "the door for each on a free node. Each node has a console, a tmux window the\n"
    "sysop watches and types into (status bar and hot keys included); the window's\n"
    "name says who is on it. Attach with\n"
    "  tmux -L SERVER attach -t nodes\n"
    "(window N is node N, window 10 the call log). SIGTERM, SIGINT or SIGHUP stop the\n"
    "host: every door is ended through its exit procedure and waited for.\n"
    "\n"
    "  --port N              TCP port [2323]\n"
    "  --listen ADDRESS      address to listen on [127.0.0.1]\n"
    "  --nodes A-B           the nodes, 0..9 [1-4]\n"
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
    "  -- SWITCHES           more switches for the door\n"
    "  boardfile write options (boardfile --help) set up a sample board in DIR the first\n"
    "  time (--board-name, --sysop, ...) and the callers' drop files (--security, ...).\n";

void Fail(const std::string& message) {
  tools::ToolFail("nodehost", message);
}

HostOptions ParseHostOptions(const std::vector<std::string>& list) {
  HostOptions o;
  tools::ToolArgs args("nodehost", list);
  while (args.Next()) {
    const std::string& a = args.Arg();
    if (a == "--port") {
      o.port = args.Number(0, 65535);
    } else if (a == "--listen") {
      o.listen = args.Value();
    } else if (a == "--nodes") {
      std::string v = args.Value();
      size_t dash = v.find('-');
      auto node = [&](const std::string& text) {
        if (text.size() != 1 || text[0] < '0' || text[0] > '9')
          Fail("--nodes wants A-B with nodes 0..9, not '" + v + "'");
        return text[0] - '0';
      };
      o.first_node = node(v.substr(0, dash));
      o.last_node = dash == std::string::npos ? o.first_node : node(v.substr(dash + 1));
      if (o.last_node < o.first_node) Fail("--nodes A-B wants A <= B");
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
      o.ttype_wait_ms = args.Number(0, 60'000);
    } else if (a == "--handshake-wait") {
      o.handshake_wait_s = args.Number(1, 3600);
    } else if (a == "--stop-wait") {
      o.stop_wait_s = args.Number(0, 3600);
    } else if (!args.TakeBoardOption(o.board_files)) {
      args.Unknown();
    }
  }
  o.switches = args.Rest();
  return o;
}

}  // namespace nodehost
