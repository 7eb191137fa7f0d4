// A full disk for SQLite, for tests: a file system (VFS) that passes everything to the real one and,
// while `fill(true)` holds, answers every write with SQLITE_FULL, as SQLite hears it from a disk with no
// room left. Installed as the process's default while the object lives, so every connection opened
// meanwhile (also those a module opens on its own) goes through it. One at a time.
//
// Header only: the test programs that use it link SQLite through the modules they test.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace tw::fakes {

class FullDisk {
 public:
  FullDisk() {
    real() = sqlite3_vfs_find(nullptr);
    sqlite3_vfs& v = vfs();
    std::memset(&v, 0, sizeof v);
    v.iVersion = 1;
    v.szOsFile = static_cast<int>(sizeof(File)) + real()->szOsFile;
    v.mxPathname = real()->mxPathname;
    v.zName = "tw-full-disk";
    v.xOpen = &open;
    v.xDelete = [](sqlite3_vfs*, const char* name, int sync) { return real()->xDelete(real(), name, sync); };
    v.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) { return real()->xAccess(real(), name, flags, out); };
    v.xFullPathname = [](sqlite3_vfs*, const char* name, int n, char* out) {
      return real()->xFullPathname(real(), name, n, out);
    };
    v.xDlOpen = [](sqlite3_vfs*, const char* name) { return real()->xDlOpen(real(), name); };
    v.xDlError = [](sqlite3_vfs*, int n, char* out) { real()->xDlError(real(), n, out); };
    v.xDlSym = [](sqlite3_vfs*, void* h, const char* name) { return real()->xDlSym(real(), h, name); };
    v.xDlClose = [](sqlite3_vfs*, void* h) { real()->xDlClose(real(), h); };
    v.xRandomness = [](sqlite3_vfs*, int n, char* out) { return real()->xRandomness(real(), n, out); };
    v.xSleep = [](sqlite3_vfs*, int us) { return real()->xSleep(real(), us); };
    v.xCurrentTime = [](sqlite3_vfs*, double* out) { return real()->xCurrentTime(real(), out); };
    v.xGetLastError = [](sqlite3_vfs*, int n, char* out) { return real()->xGetLastError(real(), n, out); };
    full().store(false);
    sqlite3_vfs_register(&v, /*makeDflt=*/1);
  }
  ~FullDisk() {
    sqlite3_vfs_unregister(&vfs());
    full().store(false);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  void fill(bool on) { full().store(on); }

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;  // the real file, in the same allocation right after this
  };

  static sqlite3_vfs*& real() {
    static sqlite3_vfs* vfs = nullptr;
    return vfs;
  }
  static sqlite3_vfs& vfs() {
    static sqlite3_vfs v;
    return v;
  }
  static std::atomic<bool>& full() {
    static std::atomic<bool> on{false};
    return on;
  }
  static sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static const sqlite3_io_methods* methods() {
    static const sqlite3_io_methods m = [] {
      sqlite3_io_methods io{};
      io.iVersion = 3;
      io.xClose = [](sqlite3_file* f) { return inner(f)->pMethods->xClose(inner(f)); };
      io.xRead = [](sqlite3_file* f, void* out, int n, sqlite3_int64 at) { return inner(f)->pMethods->xRead(inner(f), out, n, at); };
      io.xWrite = [](sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
        if (full().load()) return SQLITE_FULL;
        return inner(f)->pMethods->xWrite(inner(f), in, n, at);
      };
      io.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) { return inner(f)->pMethods->xTruncate(inner(f), size); };
      io.xSync = [](sqlite3_file* f, int flags) { return inner(f)->pMethods->xSync(inner(f), flags); };
      io.xFileSize = [](sqlite3_file* f, sqlite3_int64* out) { return inner(f)->pMethods->xFileSize(inner(f), out); };
      io.xLock = [](sqlite3_file* f, int level) { return inner(f)->pMethods->xLock(inner(f), level); };
      io.xUnlock = [](sqlite3_file* f, int level) { return inner(f)->pMethods->xUnlock(inner(f), level); };
      io.xCheckReservedLock = [](sqlite3_file* f, int* out) { return inner(f)->pMethods->xCheckReservedLock(inner(f), out); };
      io.xFileControl = [](sqlite3_file* f, int op, void* arg) { return inner(f)->pMethods->xFileControl(inner(f), op, arg); };
      io.xSectorSize = [](sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); };
      io.xDeviceCharacteristics = [](sqlite3_file* f) { return inner(f)->pMethods->xDeviceCharacteristics(inner(f)); };
      io.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        return inner(f)->pMethods->xShmMap(inner(f), page, size, extend, out);
      };
      io.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) { return inner(f)->pMethods->xShmLock(inner(f), offset, n, flags); };
      io.xShmBarrier = [](sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); };
      io.xShmUnmap = [](sqlite3_file* f, int del) { return inner(f)->pMethods->xShmUnmap(inner(f), del); };
      io.xFetch = [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) { return inner(f)->pMethods->xFetch(inner(f), at, n, out); };
      io.xUnfetch = [](sqlite3_file* f, sqlite3_int64 at, void* p) { return inner(f)->pMethods->xUnfetch(inner(f), at, p); };
      return io;
    }();
    return &m;
  }

  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    auto* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    const int rc = real()->xOpen(real(), name, file->real, flags, out_flags);
    // Without the real file's methods SQLite calls nothing on this one either.
    file->base.pMethods = file->real->pMethods ? methods() : nullptr;
    return rc;
  }
};

}  // namespace tw::fakes
