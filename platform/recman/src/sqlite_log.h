// The log (-wal) of a data file as one connection writes it: its frames handed
// to the disk early when commits are not synced, room made ahead when they are.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "sqlite_format.h"

namespace oahoa::recman::detail {

// A log frame is a page and its header; the log starts with a header of its own.
constexpr off_t kLogHeaderBytes = 32, kLogFrameBytes = 24 + kPageBytes;

class SqliteLog {
 public:
  enum class Mode {
    kLeave,       // nothing beyond what SQLite does
    kHandToDisk,  // commits are not synced: start writing frames early
    kMakeRoom,    // every commit is synced: the log is written ahead with zeros
  };

  SqliteLog() = default;
  SqliteLog(const SqliteLog&) = delete;
  SqliteLog& operator=(const SqliteLog&) = delete;
  ~SqliteLog();

  // `path` names the log; `held` is the connection's path-only descriptor of
  // it (-1: none), which the log must still be when it is opened here.
  // `most`: the size the log is never written ahead past.
  void start(std::string path, int held, Mode mode, off_t most);

  // After each commit of the connection, with the log's length in frames.
  void committed(int frames);

  // At the start of a write transaction of the connection, once it holds the
  // log's write lock: no one else then writes the log or cuts it.
  void beforeWrite() {
    if (roomWanted_) makeRoom();
  }

 private:
  bool open();
  void handToDisk(int frames);
  void makeRoom();
  off_t roomEnd() const;

  std::string path_;
  int held_ = -1;
  int fd_ = -1;  // the log, once it is first needed
  Mode mode_ = Mode::kLeave;
  off_t most_ = 0;
  int handed_ = 0;         // frames handed to the disk so far
  int frames_ = 0;         // the log's length at the last commit
  off_t size_ = 0;         // the file's size when last looked at
  bool roomWanted_ = false;
};

}  // namespace oahoa::recman::detail
