// Front ends of the file interface: each fills one request and sends it down
// the stack; out arguments are written only on success.
#include "Tarnwell/Sys/File/File.h"

#include <cstring>
#include <string>

#include "Tarnwell/Sys/File/FilePosix.h"
#include "Tarnwell/Sys/File/Filesystem.h"

namespace Tarnwell {
namespace File {
namespace {

// Begins a request for the calls that name a file by path. The callers add the fields their
// operation needs before they send it.
FilesystemRequest PathRequest(Slot slot, const char* path) {
    FilesystemRequest request;
    request.operation = slot;
    request.path = path;
    return request;
}

// Sends a request about an open file. A null handle fails here, before a layer sees it. The
// request points at this function's own copy of the handle, so that pointer is good only until the
// call returns, and a change made through it does not reach the caller.
bool HandleCall(Slot slot, FileHandle handle, FilesystemRequest* request) {
    if (!handle) return false;
    request->operation = slot;
    request->handle = &handle;
    return Dispatch(request);
}

// Count carries the wanted bytes in and the bytes read out. It is set to 0 before the request goes
// out, so a failed read reports 0 bytes, while a failed WriteCall leaves the caller's count as it
// was.
bool ReadCall(Slot slot, FileHandle handle, void* buffer, std::int64_t offset, std::uint32_t* count,
              std::uint32_t flags) {
    if (!count) return false;
    std::uint32_t wanted = *count;
    *count = 0;
    FilesystemRequest request;
    request.buffer = static_cast<std::uint8_t*>(buffer);
    request.count = wanted;
    request.position = offset;
    request.ioFlags = flags;
    if (!HandleCall(slot, handle, &request)) return false;
    *count = request.count;
    return true;
}

bool WriteCall(Slot slot, FileHandle handle, const void* data, std::int64_t offset, std::uint32_t* count,
               std::uint32_t flags) {
    if (!count) return false;
    FilesystemRequest request;
    // The request has one buffer field for both directions, so const has to be cast away for a
    // write.
    request.buffer = static_cast<std::uint8_t*>(const_cast<void*>(data));
    request.count = *count;
    request.position = offset;
    request.ioFlags = flags;
    if (!HandleCall(slot, handle, &request)) return false;
    *count = request.count;
    return true;
}

// One shared record that stands for "no information". Callers recognise it by its address, so it
// must stay a single static object. Its size has all bits set, which keeps it distinct from the
// size 0 of an empty file.
const FileInfo* EmptyInfo() {
    static FileInfo empty = [] {
        FileInfo info;
        info.size = ~std::uint64_t{0};
        return info;
    }();
    return &empty;
}

int PathTypeVia(Filesystem* layer, const char* path) {
    if (!path) return kPathMissing;
    return GetPathTypeThrough(layer, path);
}

bool MoveCall(const char* source, const char* destination, bool replace) {
    if (!source || !destination) return false;
    FilesystemRequest request = PathRequest(kSlotMove, source);
    request.secondPath = destination;
    request.overwrite = replace ? 1 : 0;
    return Dispatch(&request);
}

}  // namespace

// The result begins as failed, so an operation that ends before setting it reads as a failure.
PreallocateParams::PreallocateParams()
    : size(0), result(kPreallocateFailed), progress(nullptr), userData(nullptr), step(1000000), spare(0) {}

// The new handle arrives in a local variable, so the caller's one is untouched on failure. A
// request that succeeds but leaves no handle counts as failed too.
bool OpenFile(const char* path, Mode mode, FileHandle* handle) {
    if (!path || !handle) return false;
    FileHandle opened = nullptr;
    FilesystemRequest request = PathRequest(kSlotOpen, path);
    request.mode = mode;
    request.handle = &opened;
    if (!Dispatch(&request) || !opened) return false;
    *handle = opened;
    return true;
}

// The handle comes by value, so the caller's variable still holds the old value after the close.
bool CloseFile(FileHandle handle) {
    FilesystemRequest request;
    return HandleCall(kSlotClose, handle, &request);
}

bool ReadFile(FileHandle handle, void* buffer, std::uint32_t* count) {
    return ReadCall(kSlotRead, handle, buffer, -1, count, 0);
}

// True only for a full read: when 100 bytes are asked for and 60 arrive, done is 60 and the result
// is false. Callers that accept a short read at the end of a file need the form with a count
// pointer.
bool ReadFile(FileHandle handle, void* buffer, std::uint32_t count) {
    std::uint32_t done = count;
    return ReadFile(handle, buffer, &done) && done == count;
}

bool ReadFileAt(FileHandle handle, void* buffer, std::int64_t offset, std::uint32_t* count, std::uint32_t flags) {
    return ReadCall(kSlotReadAt, handle, buffer, offset, count, flags);
}

bool ReadFileAt(FileHandle handle, void* buffer, std::int64_t offset, std::uint32_t count, std::uint32_t flags) {
    std::uint32_t done = count;
    return ReadFileAt(handle, buffer, offset, &done, flags) && done == count;
}

bool WriteFile(FileHandle handle, const void* data, std::uint32_t* count) {
    return WriteCall(kSlotWrite, handle, data, -1, count, 0);
}

bool WriteFile(FileHandle handle, const void* data, std::uint32_t count) { return WriteFile(handle, data, &count); }

bool WriteFileAt(FileHandle handle, const void* data, std::int64_t offset, std::uint32_t* count, std::uint32_t flags) {
    return WriteCall(kSlotWriteAt, handle, data, offset, count, flags);
}

bool WriteFileAt(FileHandle handle, const void* data, std::int64_t offset, std::uint32_t count, std::uint32_t flags) {
    return WriteFileAt(handle, data, offset, &count, flags);
}

// Nothing is checked here: the offset may be negative, and the origin is passed on as given.
bool SetPosition(FileHandle handle, std::int64_t offset, std::int32_t origin) {
    FilesystemRequest request;
    request.position = offset;
    request.origin = static_cast<std::uint32_t>(origin);
    return HandleCall(kSlotSeek, handle, &request);
}

bool GetPosition(FileHandle handle, std::uint64_t* position) {
    FilesystemRequest request;
    request.origin = 1;
    if (!position || !HandleCall(kSlotTell, handle, &request)) return false;
    *position = static_cast<std::uint64_t>(request.position);
    return true;
}

// The size travels in the position field, with the origin beside it as in SetPosition.
bool SetFileSize(FileHandle handle, std::int64_t size, std::int32_t origin) {
    FilesystemRequest request;
    request.position = size;
    request.origin = static_cast<std::uint32_t>(origin);
    return HandleCall(kSlotSetSize, handle, &request);
}

bool Flush(FileHandle handle) {
    FilesystemRequest request;
    return HandleCall(kSlotFlush, handle, &request);
}

// Does not return null: a null handle, a failed request and a request without a record all give
// EmptyInfo. Unlike the path form below, it does not point request.info at infoBuffer, because
// that buffer ends with this call and the pointer is handed out.
const FileInfo* GetFileInfo(FileHandle handle) {
    FilesystemRequest request;
    request.wantedMask = ~0u;
    if (!HandleCall(kSlotGetInfo, handle, &request) || !request.info) return EmptyInfo();
    return request.info;
}

bool GetFileInfo(FileHandle handle, FileInfo* info) {
    const FileInfo* found = GetFileInfo(handle);
    // The test is by address, so it covers a null handle as well as a failed request.
    if (!info || found == EmptyInfo()) return false;
    *info = *found;
    return true;
}

bool GetFileInfo(const char* path, FileInfo* info) {
    if (!path || !info) return false;
    FilesystemRequest request = PathRequest(kSlotGetInfo, path);
    // Here the request's own buffer can serve, since the record is copied out before the request
    // ends.
    request.info = &request.infoBuffer;
    request.wantedMask = ~0u;
    if (!Dispatch(&request) || !request.info) return false;
    *info = *request.info;
    return true;
}

const FileInfo* GetStreamedFileInfo(FileHandle handle) {
    const FileInfo* info = GetFileInfo(handle);
    // The order of the two tests matters. A null handle has already produced EmptyInfo, so the
    // first test ends the expression before the handle is followed.
    if (info == EmptyInfo() || !handle->layerLink) return info;
    // A layerLink that is set is taken to point at a StreamedRecordHead. The returned pointer lies
    // inside that record and is good only as long as the record is.
    return &static_cast<StreamedRecordHead*>(handle->layerLink)->info;
}

bool SetModificationTime(FileHandle handle, Time::Value when) {
    FilesystemRequest request;
    request.infoBuffer.modificationTime = when;
    // The mask names the one field of infoBuffer that holds a value to apply. SetAttributes does
    // the same by path.
    request.changeMask = kChangeModificationTime;
    return HandleCall(kSlotSetInfo, handle, &request);
}

// A null path and a failed request also read as missing, so callers can't tell an error from a
// path that does not exist.
int GetPathType(const char* path) {
    if (!path) return kPathMissing;
    FilesystemRequest request = PathRequest(kSlotPathType, path);
    request.info = &request.infoBuffer;
    if (!Dispatch(&request) || !request.info) return kPathMissing;
    return request.info->type;
}

bool IsRegularFile(const char* path) { return GetPathType(path) == kPathFile; }
bool IsDirectory(const char* path) { return GetPathType(path) == kPathDirectory; }

// The three local tests ask the layer below streaming, while IsRegularFile and IsDirectory send
// their request through Dispatch, so the answers for one path can differ. A null path is missing
// and makes all three false.
bool IsLocalFile(const char* path) { return PathTypeVia(GetLayerBelowStreaming(), path) == kPathFile; }

bool IsLocalDirectory(const char* path) { return PathTypeVia(GetLayerBelowStreaming(), path) == kPathDirectory; }

bool IsLocalPath(const char* path) { return PathTypeVia(GetLayerBelowStreaming(), path) != kPathMissing; }

bool DeleteFile(const char* path) {
    if (!path) return false;
    FilesystemRequest request = PathRequest(kSlotDeleteFile, path);
    return Dispatch(&request);
}

bool MoveFile(const char* source, const char* destination) { return MoveCall(source, destination, false); }

bool MoveFileReplacing(const char* source, const char* destination) { return MoveCall(source, destination, true); }

bool CopyFile(const char* source, const char* destination, bool overwrite) {
    if (!source || !destination) return false;
    FilesystemRequest request = PathRequest(kSlotCopy, source);
    request.secondPath = destination;
    request.overwrite = overwrite ? 1 : 0;
    return Dispatch(&request);
}

bool CreateDirectory(const char* path, bool recursive, bool keepFullPermissions) {
    if (!path) return false;
    FilesystemRequest request = PathRequest(kSlotCreateDirectory, path);
    request.recursive = recursive ? 1 : 0;
    request.keepFullPermissions = keepFullPermissions ? 1 : 0;
    return Dispatch(&request);
}

bool RemoveDirectory(const char* path) {
    if (!path) return false;
    FilesystemRequest request = PathRequest(kSlotRemoveDirectory, path);
    return Dispatch(&request);
}

bool ProcessDir(const char* path, void* userData, DirCallback callback, bool doNotFollowLinks) {
    if (!path || !callback) return false;
    FilesystemRequest request = PathRequest(kSlotWalkDirectory, path);
    request.userData = userData;
    request.callback = callback;
    // The mode field, which holds the open mode in OpenFile, carries the link choice here: 1 means
    // links are not followed.
    request.mode = doNotFollowLinks ? 1 : 0;
    request.walkReserved = 0;
    return Dispatch(&request);
}

bool SetAttributes(const char* path, std::uint32_t attributes) {
    if (!path) return false;
    FilesystemRequest request = PathRequest(kSlotSetInfo, path);
    request.infoBuffer.attributes = attributes;
    request.changeMask = kChangeAttributes;
    return Dispatch(&request);
}

// The value 0 stands for a null path and a failed request as well as for a full volume.
std::uint64_t GetFreeSpace(const char* path) {
    if (!path) return 0;
    FilesystemRequest request = PathRequest(kSlotFreeSpace, path);
    return Dispatch(&request) ? static_cast<std::uint64_t>(request.position) : 0;
}

std::int64_t GetRootLength(const char* path) {
    if (!path) return 0;
    FilesystemRequest request = PathRequest(kSlotRootLength, path);
    return Dispatch(&request) ? request.position : 0;
}

// The result of the request is itself the answer, so false can also mean that the request failed.
bool IsAbsolutePath(const char* path) {
    if (!path) return false;
    FilesystemRequest request = PathRequest(kSlotIsAbsolute, path);
    return Dispatch(&request);
}

bool MakeAbsolutePath(const char* path, char* out, std::uint32_t outSize, bool resolveLinks) {
    if (!path || !out || outSize == 0) return false;
    // The layers write to a separate buffer, so path and out may be the same memory, and out keeps
    // its contents when the request fails.
    std::string result(outSize, '\0');
    FilesystemRequest request = PathRequest(kSlotMakeAbsolute, path);
    request.outText = &result[0];
    request.outSize = outSize;
    request.resolveLinks = resolveLinks ? 1 : 0;
    if (!Dispatch(&request)) return false;
    std::memcpy(out, result.c_str(), std::strlen(result.c_str()) + 1);
    return true;
}

bool GetWorkingDirectory(char* out, std::uint32_t size) {
    if (!out || size == 0) return false;
    // The layers write straight into out, unlike in MakeAbsolutePath, so it is emptied first and
    // does not show old text if the request fails before writing.
    out[0] = '\0';
    FilesystemRequest request;
    request.operation = kSlotGetWorkingDirectory;
    request.outText = out;
    request.outSize = size;
    return Dispatch(&request);
}

bool SetWorkingDirectory(const char* path) {
    if (!path) return false;
    FilesystemRequest request = PathRequest(kSlotSetWorkingDirectory, path);
    return Dispatch(&request);
}

bool IsInUse(const char* path) {
    if (!path) return false;
    FilesystemRequest request = PathRequest(kSlotIsInUse, path);
    return Dispatch(&request);
}

// Returns true in every case: without a buffer nothing is written, and without a handle the name
// is empty. A long name is cut to size - 1 characters, so "level.dat" with size 6 becomes "level".
bool GetFileName(FileHandle* handle, char* buffer, std::uint32_t size) {
    if (!buffer || size == 0) return true;
    const char* name = handle && *handle ? (*handle)->name : "";
    std::size_t length = std::strlen(name);
    if (length > size - 1) length = size - 1;
    std::memcpy(buffer, name, length);
    buffer[length] = '\0';
    return true;
}

}  // namespace File
}  // namespace Tarnwell
