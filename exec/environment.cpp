/*
 * Holds the variables for child programs as a table of pointers to separately allocated
 * "NAME=value" strings, each led by a length byte. A null EnvTable means that no copy exists, and
 * ExecGetEnv then reads the DOS environment itself. BuildEnvironmentBlock flattens the table into
 * one block for a child. A removed variable leaves a null slot, which code reading the entries has
 * to skip.
 */
#include "exec/environment.h"

#include <cstring>

#include "comm/comm_utils.h"
#include "exec/exec_state.h"
#include "pc/dos/memory.h"

namespace kit {
namespace {

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

std::string_view EntryText(const uint8_t* entry) {
  return std::string_view(reinterpret_cast<const char*>(entry + 1), entry[0]);
}

// The first slot whose variable is `name`, or -1.
int FindSlot(std::string_view name) {
  ExecutorState& e = Executor();
  for (int i = 0; i < e.EnvCount; ++i) {
    const uint8_t* entry = e.EnvTable[i];
    if (!entry) continue;
    std::string_view text = EntryText(entry);
    // The '=' must stand right behind the name, so PATH does not match "PATHEXT=". The size test
    // comes first to keep that index inside the text.
    if (text.size() <= name.size() || text[name.size()] != '=') continue;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k) same = Upper(text[k]) == Upper(name[k]);
    if (same) return i;
  }
  return -1;
}

uint8_t* NewEntry(std::string_view text) {
  void* p = nullptr;
  if (!AllocChecked(p, uint16_t(text.size() + 1))) return nullptr;
  auto* entry = static_cast<uint8_t*>(p);
  // FreeEntry works out the allocated size from this byte, so it must stay as stored.
  entry[0] = uint8_t(text.size());
  std::memcpy(entry + 1, text.data(), text.size());
  return entry;
}

void FreeEntry(uint8_t*& entry) {
  if (!entry) return;
  void* p = entry;
  FreeChecked(p, uint16_t(entry[0] + 1));
  entry = nullptr;
}

void BuildCopy() {
  ExecutorState& e = Executor();
  std::vector<std::string> vars = pc::DosEnvironment();
  void* table = nullptr;
  // Room for at least one pointer is taken even with no variables, so that EnvTable is not null
  // and the copy counts as made.
  if (!AllocChecked(table, uint16_t(std::max<size_t>(vars.size(), 1) * sizeof(uint8_t*)))) return;
  e.EnvTable = static_cast<uint8_t**>(table);
  e.EnvCount = int16_t(vars.size());
  for (size_t i = 0; i < vars.size(); ++i) e.EnvTable[i] = NewEntry(Text(vars[i]).View());
}

}  // namespace

void ResetExecutor() {
  ExecutorState& e = Executor();
  e.EnvTable = nullptr;
  e.EnvCount = 0;
  e.CommandProcessorPath = Text();
  e.CommandProcessorOptions = Text();
  e.PreExecHook = nullptr;
}

Text ExecGetEnv(std::string_view Name) {
  ExecutorState& e = Executor();
  if (!e.EnvTable) {
    std::string want(Name.substr(0, 31));
    for (char& c : want) c = Upper(c);
    want += '=';
    for (const std::string& v : pc::DosEnvironment())
      if (v.compare(0, want.size(), want) == 0)
        return Text(std::string_view(v).substr(want.size()));
    return Text();
  }
  int slot = FindSlot(Name);
  if (slot < 0) return Text();
  std::string_view text = EntryText(e.EnvTable[slot]);
  return Text(text.substr(text.find('=') + 1));
}

void ExecSetEnv(std::string_view Assignment) {
  ExecutorState& e = Executor();
  if (!e.EnvTable) BuildCopy();
  if (!e.EnvTable) return;
  size_t eq = Assignment.find('=');
  if (eq == std::string_view::npos) return;
  Text text(Assignment);
  // Only the name is raised: "path=c:\Bin" is stored as "PATH=c:\Bin".
  for (size_t i = 0; i <= eq && i < text.size(); ++i) text[i] = Upper(text[i]);
  std::string_view name = text.View().substr(0, eq);
  bool value = text.size() > eq + 1;
  int slot = FindSlot(name);
  if (slot >= 0) {
    FreeEntry(e.EnvTable[slot]);
    if (value) e.EnvTable[slot] = NewEntry(text.View());
    return;
  }
  if (!value) return;
  // The larger table is filled before the old one is freed, so a failed allocation leaves the
  // existing copy whole.
  void* grown = nullptr;
  if (!AllocChecked(grown, uint16_t((e.EnvCount + 1) * sizeof(uint8_t*)))) return;
  auto** table = static_cast<uint8_t**>(grown);
  for (int i = 0; i < e.EnvCount; ++i) table[i] = e.EnvTable[i];
  void* old = e.EnvTable;
  FreeChecked(old, uint16_t(std::max<int>(e.EnvCount, 1) * sizeof(uint8_t*)));
  e.EnvTable = table;
  e.EnvTable[e.EnvCount] = NewEntry(text.View());
  ++e.EnvCount;
}

bool BuildEnvironmentBlock(EnvironmentBlock& Block, bool& Failed) {
  ExecutorState& e = Executor();
  Failed = false;
  Block = EnvironmentBlock();
  if (!e.EnvTable) return false;
  // Each variable takes its length plus a zero, and one more zero ends the block: "A=1" and "B=2"
  // need 4 + 4 + 1 = 9 bytes.
  size_t size = 0;
  for (int i = 0; i < e.EnvCount; ++i)
    if (e.EnvTable[i]) size += e.EnvTable[i][0] + 1u;
  if (size == 0) return false;
  // DOS takes environments of at most 32 KiB.
  if (size + 1 > 0x8000) {
    Failed = true;
    return false;
  }
  void* raw = nullptr;
  // Fifteen spare bytes let the data start at the next multiple of 16: from 1005h it moves to
  // 1010h. Raw and RawSize are kept because they, not Data, are what must be freed.
  auto raw_size = uint16_t(size + 1 + 15);
  if (!AllocChecked(raw, raw_size)) {
    Failed = true;
    return false;
  }
  auto at = reinterpret_cast<uintptr_t>(raw);
  auto* data = reinterpret_cast<uint8_t*>((at + 15) & ~uintptr_t(15));
  uint8_t* out = data;
  for (int i = 0; i < e.EnvCount; ++i) {
    if (!e.EnvTable[i]) continue;
    std::memcpy(out, e.EnvTable[i] + 1, e.EnvTable[i][0]);
    out += e.EnvTable[i][0];
    *out++ = 0;
  }
  *out = 0;
  Block = EnvironmentBlock{data, uint16_t(size + 1), raw, raw_size};
  return true;
}

void FreeEnvironmentBlock(EnvironmentBlock& Block) {
  FreeChecked(Block.Raw, Block.RawSize);
  Block = EnvironmentBlock();
}

}  // namespace kit
