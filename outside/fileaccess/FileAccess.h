// The file access component: the writer (ZMCT_FileEx), the two buffered readers
// (ZMCT_FileAccess, ZEM_EasyFile) and the existence check, over local files.
//
// Reads go through one read buffer per object: small reads and seeks that stay inside
// the buffered window never reach the kernel (the elementary-stream scanner reads three
// bytes at a time and seeks after each step); reads as large as the buffer go straight
// to pread without a copy. Writes are gathered the same way and flushed on a seek
// outside the window or on close. Remote paths (http, ftp, oss) are not served:
// creating or opening one fails and it never exists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/ZemString.h"
#include "platform/FileSystem.h"

namespace zem {

// Positioned reads with a window buffer over one open descriptor.
class BufferedFileReader {
 public:
  explicit BufferedFileReader(size_t blockSize = kDefaultBlock);
  ~BufferedFileReader();
  BufferedFileReader(const BufferedFileReader&) = delete;
  BufferedFileReader& operator=(const BufferedFileReader&) = delete;

  static constexpr size_t kDefaultBlock = 256 * 1024;

  bool open(const std::string& utf8Path);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  void setBlockSize(size_t bytes);
  int64_t size() const { return size_; }
  int64_t position() const { return pos_; }
  // Any position from 0 on is accepted (reads beyond the end deliver nothing).
  bool seek(int64_t pos);
  // Bytes delivered (fewer at the end of the file), or -1 on a read error.
  int64_t read(void* buf, uint64_t count);

 private:
  int fd_ = -1;
  int64_t size_ = 0;
  int64_t pos_ = 0;
  std::vector<uint8_t> buf_;
  size_t block_;
  int64_t bufStart_ = 0;
  size_t bufLen_ = 0;
};

// Write gathering over one descriptor; positions are absolute.
class BufferedFileWriter {
 public:
  BufferedFileWriter();
  ~BufferedFileWriter();
  void attach(FileHandle h);
  FileHandle handle() const { return fd_; }
  bool seek(int64_t pos);
  int64_t position() const { return pos_; }
  int64_t write(const void* data, uint64_t count);
  int64_t read(void* data, uint64_t count);
  int64_t size();
  bool flush();
  bool close();

 private:
  FileHandle fd_ = kInvalidFileHandle;
  int64_t pos_ = 0;
  std::vector<uint8_t> pending_;
  int64_t pendingStart_ = 0;
  bool failed_ = false;
};

}  // namespace zem

// The access-information record passed to ZMCT_FileEx::Initialize. Its seven fields
// are passed as 0, 2, 0, 0x2000000, "", 0x400000, 0x1000000 by every caller.
struct ZMCT_FIlEACCESSINFO_ST {
  uint32_t field0 = 0;
  uint32_t field1 = 1;
  uint32_t field2 = 0;
  uint32_t field3 = 0;
  CComBSTR field4;
  uint32_t field5 = 0;
  uint32_t field6 = 0;
};

// The access record every index writer uses.
inline ZMCT_FIlEACCESSINFO_ST zmctStandardAccessInfo() {
  ZMCT_FIlEACCESSINFO_ST st;
  st.field0 = 0;
  st.field1 = 2;
  st.field2 = 0;
  st.field3 = 0x2000000;
  st.field4 = CComBSTR(u"");
  st.field5 = 0x400000;
  st.field6 = 0x1000000;
  return st;
}

using HANDLE = zem::FileHandle;
constexpr HANDLE INVALID_HANDLE_VALUE = zem::kInvalidFileHandle;
constexpr uint32_t FILE_BEGIN = 0;
constexpr uint32_t FILE_CURRENT = 1;
constexpr uint32_t FILE_END = 2;

// The file writer. Virtual operations in the component's slot order.
class ZMCT_FileEx {
 public:
  ZMCT_FileEx();
  virtual ~ZMCT_FileEx();
  virtual int Initialize(ZMCT_FIlEACCESSINFO_ST* info);
  virtual HANDLE CreateQEFile(const CComBSTR& path, uint32_t access, uint32_t share, void* security,
                              uint32_t creation, uint32_t flags, HANDLE templ);
  virtual int Attach(HANDLE handle, const CComBSTR& path);
  virtual uint32_t GetFileSize(uint32_t* high);
  virtual int GetFileSizeEx(int64_t* size);
  virtual uint32_t SetFilePointer(int32_t offset, int32_t* high, uint32_t method);
  virtual int SetFilePointerEx(int64_t offset, int64_t* newPos, uint32_t method);
  virtual int ReadFile(void* buffer, uint32_t count, uint32_t* read, void* overlapped);
  virtual int WriteFile(const void* buffer, uint32_t count, uint32_t* written, void* overlapped, uint32_t flags);
  virtual int WriteFile(const void* buffer, uint32_t count, uint32_t* written, void* overlapped);
  virtual int CloseHandle();

  ZMCT_FileEx(const ZMCT_FileEx&) = delete;
  ZMCT_FileEx& operator=(const ZMCT_FileEx&) = delete;

 private:
  bool initialized_ = false;
  zem::BufferedFileWriter w_;
};

// The buffered reader of the elementary-stream index writer and reader.
class ZMCT_FileAccess {
 public:
  ZMCT_FileAccess();
  ~ZMCT_FileAccess();
  int Initialize(int value);
  int OpenFile(const CComBSTR& path, int mode);
  uint64_t GetLength();
  int SetPosition(int64_t offset);
  int Read(void* buffer, int count);

  ZMCT_FileAccess(const ZMCT_FileAccess&) = delete;
  ZMCT_FileAccess& operator=(const ZMCT_FileAccess&) = delete;

 private:
  bool initialized_ = false;
  zem::BufferedFileReader r_;
};

// The buffered reader of the file stream.
class ZEM_EasyFile {
 public:
  ZEM_EasyFile();
  virtual ~ZEM_EasyFile();
  int Initialize(bool flag);
  int SetReadBlockSize(uint32_t bytes);
  int Open(const CComBSTR& path);
  int Read(void* buffer, uint32_t count, int mode);
  // New absolute position, or -1.
  int64_t SetPos(int64_t offset, int origin);
  int64_t GetFileSize(bool flag);
  int Close();

  ZEM_EasyFile(const ZEM_EasyFile&) = delete;
  ZEM_EasyFile& operator=(const ZEM_EasyFile&) = delete;

 private:
  zem::BufferedFileReader r_;
};

// Nonzero when the file exists (local files only).
int ZMCT_FileExists(const CComBSTR& path);
