// twRVREG: the settings store both programs share.
//
// The machine-wide store is one text file in the registry export format
// (see docs/settings-store.md), by default $TWRV_ROOT/etc/twrv/registry.reg.
// Key paths are relative to HKEY_LOCAL_MACHINE and written with "\"
// ("Software\\Korvel\\...\\CurrentVersion"); key paths and value names
// compare without regard to case and keep the case they were created with.
//
// Every operation returns 0 on success and an error code otherwise (the
// codes below), except where a comment says otherwise. Any thread may call
// any operation; writes from several threads and processes are serialised by
// an exclusive lock on a file beside the store, and each write replaces the
// file atomically. A store file that cannot be parsed is reported once per
// change of the file (log level 1, naming its line); reads then fail so that
// callers use their defaults, and writes fail so that nothing is lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The product key every setting lives under.
inline constexpr const char* kProductKey =
    "Software\\Korvel\\Tarnwell Ravelin Performance Monitor\\CurrentVersion";

// Result codes (the platform's numbers, so that messages read familiarly).
inline constexpr int kRegOk = 0;
inline constexpr int kRegNotFound = 2;       // key or value missing
inline constexpr int kRegAccessDenied = 5;   // store or lock cannot be opened
inline constexpr int kRegInvalidData = 13;   // value of another type
inline constexpr int kRegMoreData = 234;     // text longer than the buffer
inline constexpr int kRegBadStore = 1009;    // store file malformed
inline constexpr int kRegWriteFailed = 1013; // new file could not be written
inline constexpr int kRegInvalidHandle = 6;
inline constexpr int kRegInvalidParameter = 87;  // null pointer, bad name, number out of range

// ---- Operations by key path ------------------------------------------------
// Reads leave the output unchanged on failure; when a default pointer is
// given and the value is missing, the output receives the default and the
// result is still non-zero.
int twRVREG_ReadFlag(const char* keyPath, const char* valueName, int* flag, const int* def);
int twRVREG_ReadNumber(const char* keyPath, const char* valueName, long* number, const long* def);
// bufferSize counts the terminator, as the callers' buffers do: a text of
// bufferSize characters or more does not fit and gives kRegMoreData.
int twRVREG_ReadText(const char* keyPath, const char* valueName, std::string& text,
                     size_t bufferSize, const char* def);
int twRVREG_ReadBinary(const char* keyPath, const char* valueName, std::vector<uint8_t>& data);
int twRVREG_ReadMultiString(const char* keyPath, const char* valueName,
                            std::vector<std::string>& strings);

// Writes create the key (and its parents) when missing.
int twRVREG_WriteFlag(const char* keyPath, const char* valueName, int flag);
int twRVREG_WriteNumber(const char* keyPath, const char* valueName, long number);
int twRVREG_WriteText(const char* keyPath, const char* valueName, const char* text);
int twRVREG_WriteBinary(const char* keyPath, const char* valueName,
                        const std::vector<uint8_t>& data);
int twRVREG_WriteMultiString(const char* keyPath, const char* valueName,
                             const std::vector<std::string>& strings);

// Names of the values and of the direct sub-keys of a key, in stored order.
int twRVREG_EnumValues(const char* keyPath, std::vector<std::string>& names);
int twRVREG_EnumSubKeys(const char* keyPath, std::vector<std::string>& names);

// The root of the registry the store works on when it has been pointed at
// another machine (the host name), else nullptr.
const char* twRVREG_CurrentRoot();
// Points the store at another machine (reached over the remote transport),
// or back at the local one with nullptr or "".
int twRVREG_SetRemoteRoot(const char* host);

// ---- Operations by open key (the configuration utility) --------------------
using RegKeyHandle = int;
inline constexpr int kRegRead = 1;
inline constexpr int kRegWrite = 2;

// 1 when the key was created or is present, 0 otherwise.
int twRVREG_CreateKey(const char* keyPath);
// 0 when opened; mode kRegRead or kRegWrite (write creates a missing key).
int twRVREG_OpenKey(const char* keyPath, int mode, RegKeyHandle* handle);
void twRVREG_CloseKey(RegKeyHandle handle);
int twRVREG_KeyReadFlag(RegKeyHandle handle, const char* valueName, int* flag);
int twRVREG_KeyReadNumber(RegKeyHandle handle, const char* valueName, long* number);
int twRVREG_KeyReadText(RegKeyHandle handle, const char* valueName, std::string& text,
                        size_t bufferSize);
int twRVREG_KeyWriteFlag(RegKeyHandle handle, const char* valueName, int flag);
int twRVREG_KeyWriteNumber(RegKeyHandle handle, const char* valueName, long number);
int twRVREG_KeyWriteText(RegKeyHandle handle, const char* valueName, const char* text);
// Non-zero when a value was deleted, 0 when there was none to delete.
int twRVREG_DeleteValue(RegKeyHandle handle, const char* valueName);
// Deletes a sub-key and everything below it; 0 on success.
int twRVREG_DeleteSubKey(const char* parentPath, const char* subKeyName, int reserved);
