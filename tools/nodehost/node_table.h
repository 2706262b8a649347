// The host's nodes: each node's console channel and the call on it.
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
  bool reserved = false;  // a caller in the greeting holds it
  std::string name, transport, peer;
  pid_t door = -1;  // the door's process, once the console reports it
  std::time_t start = 0;
  bool Busy() const { return caller >= 0; }
};

class NodeTable {
 public:
  void Add(int number);
  std::vector<Node>& All() { return nodes_; }
  Node* Find(int number);
  // A node with its console up that no call and no greeting holds.
  Node* Free();

 private:
  std::vector<Node> nodes_;
};

}  // namespace nodehost
