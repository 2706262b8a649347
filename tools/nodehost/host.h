// The node host's loop: arrivals from the transports greeted and placed on
// free nodes, the consoles' reports, the calls' ends and the stop.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "tools/nodehost/agent.h"
#include "tools/nodehost/call_log.h"
#include "tools/nodehost/caller_greeting.h"
#include "tools/nodehost/node_table.h"
#include "tools/nodehost/options.h"
#include "tools/nodehost/run_record.h"
#include "tools/nodehost/tmux_consoles.h"
#include "tools/nodehost/transport.h"

namespace nodehost {

// A caller still talking to the host, before the door takes the line.
struct Pending {
  Arrival call;
  Node* node = nullptr;
  std::unique_ptr<CallerGreeting> greeting;
};

class Host {
 public:
  explicit Host(HostOptions o) : o_(std::move(o)), consoles_(o_.tmux) {}
  int Run();

 private:
  void OpenControl();
  void Place(Arrival call);
  int CallsFrom(const std::string& address);
  void GreetingStep(Pending& p, const std::string& reply);
  void StartCall(Pending& p);
  void ConsoleMessage(Node& n);
  void CallEnded(Node& n, const std::string& how);
  void ControlConnection();
  void ConsoleSaid(size_t unclaimed_index);
  void Stop();
  void Recover(const RunState& left);
  void RecoverOthers(const std::string& own_record);
  void SaveRecord();
  std::string MinutesLeft(int node) const;
  void RaiseDescriptorLimit();
  void StartHeadlessConsoles(const std::vector<std::string>& commands);

  HostOptions o_;
  RunRecord record_;
  std::string machine_;  // this machine's name, in the run record
  pid_t tmux_pid_ = -1;
  TmuxConsoles consoles_;
  CallLog log_;
  NodeTable nodes_;
  std::vector<std::unique_ptr<Transport>> transports_;
  std::unique_ptr<Agent> agent_;
  std::vector<Pending> pending_;
  std::vector<pid_t> headless_;  // the consoles without tmux
  std::vector<int> unclaimed_;   // control connections that have not said which node
  std::string control_dir_, control_path_;
  int control_ = -1;
  int signal_pipe_[2] = {-1, -1};
  bool stopping_ = false;
};

}  // namespace nodehost
