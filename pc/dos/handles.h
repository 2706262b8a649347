// DOS file handles: each process's job file table (20 bytes at PSP:0018h,
// count at PSP:0032h, pointer at PSP:0034h) indexes the system's open files.
// Handles 0-2 are CON, 3 AUX and 4 PRN. The calls below are what int 21h
// serves; the runtime's file layer uses them directly.
#pragma once
#include <cstdint>
#include <string>

namespace pc {

constexpr uint16_t kHandleCount = 20;
constexpr uint8_t kNoFile = 0xFF;

// Sets up the system file table and the door's PSP handles.
void ResetDosHandles();
// Closes every host file (machine shut-down).
void CloseDosFiles();
// Gives `psp` a fresh job file table with the five standard handles.
void InitPspHandles(uint16_t psp);
// Copies the parent's table into the child's; the files are shared, except
// those opened with the no-inherit bit (80h) of the open mode.
void InheritHandles(uint16_t parent_psp, uint16_t child_psp);
// Closes every handle of `psp` (the end of a process).
void CloseAllHandles(uint16_t psp);

// File attributes.
namespace dos_attr {
constexpr uint8_t kReadOnly = 0x01, kHidden = 0x02, kSystem = 0x04, kVolume = 0x08,
                  kDirectory = 0x10, kArchive = 0x20;
}

// All return 0 or a DOS error code, for the current process (CurrentPsp()).
uint16_t DosOpen(const std::string& name, uint8_t mode, uint16_t& handle);
// 3Ch (truncate or create), 5Bh (only new).
uint16_t DosCreate(const std::string& name, uint16_t attributes, uint16_t& handle);
uint16_t DosCreateNew(const std::string& name, uint16_t attributes, uint16_t& handle);
// 5Ah: `path` names a directory; the new file's full name is appended to it.
// The host file is readable and writable by its owner only.
uint16_t DosCreateUnique(std::string& path, uint16_t attributes, uint16_t& handle);
uint16_t DosClose(uint16_t handle);
uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& done);
// A count of 0 truncates (or extends) the file at the current position.
uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done);
// whence: 0 start, 1 current, 2 end. The position is 32-bit as in DOS.
uint16_t DosSeek(uint16_t handle, uint8_t whence, int32_t offset, uint32_t& position);
uint16_t DosDup(uint16_t handle, uint16_t& copy);
uint16_t DosForceDup(uint16_t handle, uint16_t target);
// IOCTL 00h: device information word.
uint16_t DosDeviceInfo(uint16_t handle, uint16_t& info);
// IOCTL 06h: true when input is ready (a file not at its end).
uint16_t DosInputReady(uint16_t handle, bool& ready);
uint16_t DosGetFileTime(uint16_t handle, uint16_t& time, uint16_t& date);
uint16_t DosSetFileTime(uint16_t handle, uint16_t time, uint16_t date);
uint16_t DosLockRegion(uint16_t handle, uint32_t offset, uint32_t length, bool lock);

uint16_t DosDelete(const std::string& name);
uint16_t DosRename(const std::string& from, const std::string& to);
uint16_t DosGetAttributes(const std::string& name, uint16_t& attributes);
uint16_t DosSetAttributes(const std::string& name, uint16_t attributes);
uint16_t DosMakeDirectory(const std::string& name);
uint16_t DosRemoveDirectory(const std::string& name);

// The host descriptor behind a handle (for EXEC's standard handles); -1 for
// the devices and unused handles.
int HostFdOfHandle(uint16_t psp, uint16_t handle);
// What a handle of `psp` reaches, for a host child's standard descriptors.
enum class HandleTarget { kClosed, kConsole, kNull, kFile };
HandleTarget TargetOfHandle(uint16_t psp, uint16_t handle, int& fd);

// DOS date and time words of a host time, and back.
void DosDateTime(int64_t unix_seconds, uint16_t& time, uint16_t& date);
int64_t UnixTimeOf(uint16_t time, uint16_t date);

}  // namespace pc
