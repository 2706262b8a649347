// What a running host leaves for the next one to find: its consoles'
// channel, its tmux server and the calls it has open, in a file of the board
// directory that it holds a lock on while it runs. A record whose lock is
// free was left by a host that was killed; one that is locked belongs to a
// live host and is never touched.
#pragma once
#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

namespace nodehost {

struct OpenCall {
  int node = 0;
  std::time_t start = 0;
  pid_t door = -1;
  std::string transport, peer, name;
};

struct RunState {
  pid_t host = -1;      // -1: nothing was left
  std::string machine;  // the host's machine: its processes are seen there only
  std::string control_dir, tmux;
  pid_t tmux_pid = -1;
  std::vector<OpenCall> calls;
};

std::string EncodeRunState(const RunState& s);
RunState DecodeRunState(const std::string& text);

// The record of the host on `machine` that serves `board` under `name` (its
// tmux server's name; a host without tmux consoles has one of its own).
std::string RunRecordPath(const std::string& board, const std::string& machine,
                          const std::string& name);
// Whether a file name in a board directory is a host's record.
bool IsRunRecordName(const std::string& file_name);

class RunRecord {
 public:
  RunRecord() = default;
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;
  ~RunRecord();
  // Opens and locks the record at `path`; `left` gets what a killed host
  // wrote there. False when a live host holds it (or it cannot be had).
  bool Take(const std::string& path, RunState& left);
  // Replaces the record's content; the lock stays.
  void Write(const RunState& s);
  // The record goes with a host that stops in good order.
  void Remove();
  // Lets go of the record and its lock, leaving the file.
  void Drop();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace nodehost
