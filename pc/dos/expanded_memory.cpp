/*
 * Answers the EMS page calls of int 67h and the far-called XMS driver from two state objects kept
 * in host memory. An EMS page is reached by copying: a map call saves the page shown in a frame
 * slot back to its handle, then copies the wanted page in. XMS blocks are reached only through the
 * move call, which copies between blocks and conventional memory. The install functions reset this
 * state and hook the vectors, so they have to run before a program looks for either driver.
 */
#include "pc/dos/expanded_memory.h"

#include <cstring>
#include <map>
#include <vector>

#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/core/settings.h"

namespace pc {
namespace {

constexpr uint32_t kPageBytes = 0x4000;
constexpr int kPhysicalPages = 4;
// Plays two parts: in BX of a map call it asks to unmap, and in a slot's page field it marks the
// slot as empty.
constexpr uint16_t kNoPage = 0xFFFF;

// EMS status codes (AH).
constexpr uint8_t kEmsOk = 0x00, kEmsBadHandle = 0x83, kEmsBadFunction = 0x84,
                  kEmsTooManyPages = 0x87, kEmsNoFreePages = 0x88, kEmsZeroPages = 0x89,
                  kEmsBadLogical = 0x8A, kEmsBadPhysical = 0x8B;

// used_pages is the sum of the page counts of all handles; allocate and deallocate change both
// together.
struct Ems {
  uint16_t total_pages = 0;
  uint16_t used_pages = 0;
  std::map<uint16_t, std::vector<std::vector<uint8_t>>> handles;  // handle -> its pages
  struct Mapping {
    uint16_t handle = 0;
    uint16_t page = kNoPage;
  } mapped[kPhysicalPages];
};

// Allocated once and not deleted, so no destructor runs while the process exits.
Ems& State() {
  static auto* ems = new Ems();
  return *ems;
}

// Slots lie 400h paragraphs apart, so with the frame at D000h slot 1 starts at D400h.
uint8_t* Frame(int physical) {
  return Mem().At(uint16_t(kEmsFrameSeg + physical * (kPageBytes / 16)), 0);
}

// The frame is the page itself: what was written through it goes back to
// the logical page before another one is seen there.
void Flush(int physical) {
  Ems& s = State();
  Ems::Mapping& m = s.mapped[physical];
  if (m.page == kNoPage) return;
  auto it = s.handles.find(m.handle);
  // The copy back needs a live handle and a page inside it; otherwise the slot is just emptied.
  // The bytes in the frame stay as they are.
  if (it != s.handles.end() && m.page < it->second.size())
    std::memcpy(it->second[m.page].data(), Frame(physical), kPageBytes);
  m.page = kNoPage;
}

void Int67(Registers& r) {
  Ems& s = State();
  uint8_t status = kEmsOk;
  switch (r.AH()) {
    case 0x40:
      break;
    case 0x41:
      r.BX = kEmsFrameSeg;
      break;
    case 0x42:
      r.BX = uint16_t(s.total_pages - s.used_pages);
      r.DX = s.total_pages;
      break;
    // The order of the tests picks the status: with 64 pages in total and 60 in use, a request for
    // 65 gives 87h and one for 10 gives 88h.
    case 0x43: {
      if (r.BX == 0) {
        status = kEmsZeroPages;
      } else if (r.BX > s.total_pages) {
        status = kEmsTooManyPages;
      } else if (r.BX > s.total_pages - s.used_pages) {
        status = kEmsNoFreePages;
      } else {
        // The lowest free number from 1 up, so a released handle number is given out again.
        uint16_t handle = 1;
        while (s.handles.count(handle)) ++handle;
        s.handles[handle].assign(r.BX, std::vector<uint8_t>(kPageBytes, 0));
        s.used_pages = uint16_t(s.used_pages + r.BX);
        r.DX = handle;
      }
      break;
    }
    case 0x44: {
      auto it = s.handles.find(r.DX);
      if (it == s.handles.end()) {
        status = kEmsBadHandle;
      } else if (r.AL() >= kPhysicalPages) {
        status = kEmsBadPhysical;
      } else if (r.BX != kNoPage && r.BX >= it->second.size()) {
        status = kEmsBadLogical;
      } else {
        // Must come before the copy in, since the frame holds the newest bytes of the old page.
        // This also keeps them when the same page is mapped into the same slot again.
        Flush(r.AL());
        if (r.BX != kNoPage) {
          std::memcpy(Frame(r.AL()), it->second[r.BX].data(), kPageBytes);
          s.mapped[r.AL()] = {r.DX, r.BX};
        }
      }
      break;
    }
    case 0x45: {
      auto it = s.handles.find(r.DX);
      if (it == s.handles.end()) {
        status = kEmsBadHandle;
        break;
      }
      // Slots of this handle are emptied without a copy back, as their pages are about to go. A
      // slot left behind could later be flushed into a new owner of the same handle number.
      for (Ems::Mapping& m : s.mapped)
        if (m.handle == r.DX) m.page = kNoPage;
      s.used_pages = uint16_t(s.used_pages - it->second.size());
      s.handles.erase(it);
      break;
    }
    case 0x46:
      r.SetAL(0x40);  // LIM 4.0
      break;
    default:
      status = kEmsBadFunction;
  }
  r.SetAH(status);
}

// --- XMS ---

constexpr uint8_t kXmsBadFunction = 0x80, kXmsFull = 0xA0, kXmsNoHandles = 0xA1,
                  kXmsBadHandle = 0xA2, kXmsBadSourceHandle = 0xA3, kXmsBadSourceOffset = 0xA4,
                  kXmsBadDestHandle = 0xA5, kXmsBadDestOffset = 0xA6, kXmsBadLength = 0xA7;

// used_kb is the sum of the block sizes in KiB. previous_2f is the int 2Fh handler that was there
// before, and entry is the address handed to programs by 4310h.
struct Xms {
  uint32_t total_kb = 0;
  uint32_t used_kb = 0;
  std::map<uint16_t, std::vector<uint8_t>> blocks;
  FarPtr previous_2f;
  FarPtr entry;
};

Xms& XmsState() {
  static auto* xms = new Xms();
  return *xms;
}

// The bytes of a move's end: a block of a handle, or conventional memory
// (handle 0, the offset an offset:segment address).
uint8_t* MoveEnd(uint16_t handle, uint32_t offset, uint32_t length, uint8_t bad_handle,
                 uint8_t bad_offset, uint8_t& error) {
  if (handle == 0) {
    // The high word is the segment: 12345678h means 1234:5678, linear 179B8h.
    FarPtr p(uint16_t(offset >> 16), uint16_t(offset));
    if (p.Linear() + length > kMemorySize) {
      error = bad_offset;
      return nullptr;
    }
    return Mem().At(p);
  }
  auto it = XmsState().blocks.find(handle);
  if (it == XmsState().blocks.end()) {
    error = bad_handle;
    return nullptr;
  }
  // Added in 64 bits, because an offset and a length near 4 GiB would wrap in 32 bits and seem to
  // fit.
  if (uint64_t(offset) + length > it->second.size()) {
    error = bad_offset;
    return nullptr;
  }
  return it->second.data() + offset;
}

// A call that succeeds returns from inside its case; a break leads to the common failure exit,
// with AX 0 and the error code in BL.
void XmsDriver(Registers& r) {
  Xms& s = XmsState();
  uint8_t error = 0;
  switch (r.AH()) {
    case 0x00:
      // Version 3.00 for both the interface and the driver; DX 0 says there is no high memory
      // area.
      r.AX = 0x0300;
      r.BX = 0x0300;
      r.DX = 0;
      return;
    case 0x08:
      // The largest free block and the free total are the same figure, since blocks are separate
      // host buffers and free space never gets fragmented.
      r.AX = uint16_t(s.total_kb - s.used_kb);
      r.DX = uint16_t(s.total_kb - s.used_kb);
      r.SetBL(0);
      return;
    case 0x09: {
      if (r.DX > s.total_kb - s.used_kb) {
        error = kXmsFull;
        break;
      }
      uint16_t handle = 1;
      while (s.blocks.count(handle)) ++handle;
      // At most 64 blocks exist at a time, however much memory is left.
      if (handle > 64) {
        error = kXmsNoHandles;
        break;
      }
      s.blocks[handle].assign(size_t(r.DX) * 1024, 0);
      s.used_kb += r.DX;
      r.AX = 1;
      r.DX = handle;
      return;
    }
    case 0x0A: {
      auto it = s.blocks.find(r.DX);
      if (it == s.blocks.end()) {
        error = kXmsBadHandle;
        break;
      }
      // Sizes are whole KiB, so the division gives back exactly what allocation added.
      s.used_kb -= uint32_t(it->second.size() / 1024);
      s.blocks.erase(it);
      r.AX = 1;
      return;
    }
    case 0x0B: {
      Memory& m = Mem();
      // The move block at DS:SI holds the length at +0, source handle at +4, source offset at +6,
      // destination handle at +10 and destination offset at +12.
      uint32_t length = m.Dword(r.DS, r.SI);
      uint16_t src_handle = m.Word(r.DS, uint16_t(r.SI + 4));
      uint32_t src_offset = m.Dword(r.DS, uint16_t(r.SI + 6));
      uint16_t dst_handle = m.Word(r.DS, uint16_t(r.SI + 10));
      uint32_t dst_offset = m.Dword(r.DS, uint16_t(r.SI + 12));
      if (length & 1) {
        error = kXmsBadLength;
        break;
      }
      // Both ends are resolved before a byte is copied, so a refused move changes nothing.
      uint8_t* src =
          MoveEnd(src_handle, src_offset, length, kXmsBadSourceHandle, kXmsBadSourceOffset, error);
      if (!src) break;
      uint8_t* dst =
          MoveEnd(dst_handle, dst_offset, length, kXmsBadDestHandle, kXmsBadDestOffset, error);
      if (!dst) break;
      // Source and destination may overlap within one block or within conventional memory, which
      // memcpy does not allow.
      std::memmove(dst, src, length);
      r.AX = 1;
      return;
    }
    default:
      error = kXmsBadFunction;
  }
  r.AX = 0;
  r.SetBL(error);
}

}  // namespace

void InstallExpandedMemory(const MachineSettings& settings) {
  Ems& s = State();
  s = Ems();
  // With size 0 the int 67h vector stays untouched.
  if (settings.ems_kb == 0) return;
  // Rounds down to whole pages: 1000 KiB gives 62.
  s.total_pages = uint16_t(settings.ems_kb / 16);
  FarPtr handler = RegisterRomHandler(Int67);
  SetVector(0x67, handler);
  // The device driver's name, at offset 10 of the handler's segment.
  std::memcpy(Mem().At(handler.Seg, 10), "EMMXXXX0", 8);
}

void InstallExtendedMemory(const MachineSettings& settings) {
  Xms& s = XmsState();
  s.blocks.clear();
  s.used_kb = 0;
  s.total_kb = settings.xms_kb;
  if (settings.xms_kb == 0) return;
  s.entry = RegisterRomHandler(XmsDriver);
  // Has to be read before the new vector is set, or the handler below would chain to itself.
  s.previous_2f = GetVector(0x2F);
  SetVector(0x2F, RegisterRomHandler([](Registers& r) {
              Xms& x = XmsState();
              if (r.AX == 0x4300) {
                r.SetAL(0x80);
              } else if (r.AX == 0x4310) {
                r.ES = x.entry.Seg;
                r.BX = x.entry.Ofs;
              } else {
                // Other multiplex calls go on to the earlier handler with the registers unchanged.
                CallFar(x.previous_2f, r);
              }
            }));
}

}  // namespace pc
