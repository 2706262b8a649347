// The board directory the host serves: made with a sample board the first
// time, kept as the sysop left it after that.
//
// Nodes 0 to 9 keep their files in the board directory itself, as a
// PC-Express board has them. The door's node files carry one digit, so a
// node above 9 keeps its own in a directory of the board, NODEnn (node 23:
// NODE23/PCEDOOR.DA3 and NODE23/EXPRESS.CF3), where CONFER.CFG and BBS.DAT
// are links to the board's. Every node's drive C: is the whole board
// directory, so what the nodes share (the board's files, display files,
// the conference directories) is one set of files and its sharing modes
// hold between all of them.
#pragma once
#include <string>

#include "tools/nodehost/options.h"

namespace nodehost {

// The host's board options, with the sample board's for what they leave out.
tools::BoardSettings SampleBoard(const HostOptions& o);

// Where a node's files are and how the door finds them.
struct NodePlace {
  std::string dir;        // host directory of PCEDOOR.DAn and EXPRESS.CFn
  std::string pcexpress;  // the same as a DOS path on C: (the board directory)
  int door_node = 0;      // the door's -N: the node's last digit above 9
};

NodePlace PlaceOfNode(const std::string& board, int node);

// The directory of a node above 9 with its links to the board's shared
// files, put back when missing. False (with `error`) when it cannot be had.
bool PrepareNodeDirectory(const std::string& board, int node, std::string& error);

// Makes the directory and the files of each node that are missing; sets
// `o.board` to its canonical path and `o.log` when it was not given.
void SetUpSampleBoard(HostOptions& o);

}  // namespace nodehost
