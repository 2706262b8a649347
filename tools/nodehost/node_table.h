// The host's nodes: each node's console channel and the call on it, and
// the claims that keep several hosts on one board from giving a node to two
// callers.
//
// A claim is an exclusive open-file-description lock (fcntl F_OFD_SETLK)
// on byte N of the board's claims file for node N. It is taken when a
// caller is given the node and let go when the call has ended; the door
// holds the same description while it runs, so a node stays claimed as long
// as its door does, and the kernel (or, on a network file system, its lock
// manager) drops a claim when the last process holding it dies.
#pragma once
#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

namespace nodehost {

struct Node {
  int number = 0;
  int console = -1;       // the console's end of the control channel, once it is there
  int caller = -1;        // the call's stream while a call is on the node
  int claim = -1;         // the claim's description while a caller holds the node
  bool reserved = false;  // a caller in the greeting holds it
  std::string name, transport, peer;
  pid_t door = -1;  // the door's process, once the console reports it
  std::time_t start = 0;
  bool Busy() const { return caller >= 0; }
};

// The claims file in a board directory.
std::string ClaimsPath(const std::string& board);

class NodeTable {
 public:
  NodeTable() = default;
  ~NodeTable();
  NodeTable(const NodeTable&) = delete;
  NodeTable& operator=(const NodeTable&) = delete;

  // Opens (or makes) the board's claims file; false with `error` when it
  // cannot, or when it does not take locks.
  bool OpenClaims(const std::string& board, std::string& error);
  // At most this many calls (with the callers in a greeting) at once; 0: no cap.
  void SetMaxCalls(int calls) { max_calls_ = calls; }
  void Add(int number);
  std::vector<Node>& All() { return nodes_; }
  Node* Find(int number);
  // A node with its console up that no call here holds, claimed for a new
  // caller; nullptr when every node is taken here or claimed elsewhere, or
  // the cap is reached.
  Node* Claim();
  // Lets go of the node's claim.
  void Release(Node& n);
  // How many nodes Claim() could give now.
  int Claimable() const;
  // How many calls this host could take at once.
  int Capacity() const;
  // Calls on the host and callers in the greeting.
  int InUse() const;

 private:
  bool LocallyFree(const Node& n) const;
  std::string claims_path_;
  int probe_ = -1;  // a description of the claims file holding no lock, to ask with
  int max_calls_ = 0;
  std::vector<Node> nodes_;
};

}  // namespace nodehost
