#include "tools/nodehost/node_table.h"

namespace nodehost {

void NodeTable::Add(int number) {
  Node n;
  n.number = number;
  nodes_.push_back(n);
}

Node* NodeTable::Find(int number) {
  for (Node& n : nodes_)
    if (n.number == number) return &n;
  return nullptr;
}

Node* NodeTable::Free() {
  for (Node& n : nodes_)
    if (!n.Busy() && !n.reserved && n.console >= 0) return &n;
  return nullptr;
}

}  // namespace nodehost
