/*
 * Shows a byte-count progress line on the terminal while a long call runs. MeasureTree walks a
 * path beforehand to get the total. WithProgress runs the work on the calling thread, while a
 * second thread wakes every 250 ms, reads this process's read counter from /proc/self/io and
 * prints it against the total. The two threads share a mutex, a condition variable and the done
 * flag: setting done wakes the printer, which clears its line and ends before join returns.
 */
#include "progress.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace cli {
namespace {

namespace fs = std::filesystem;

// rchar counts the bytes that pass through read calls of the process, whatever their source. The
// function returns 0 when the file cannot be read or has no such key.
uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

void Measure(const fs::path& dir, const std::string& prefix, TreeSize* size, int depth) {
  std::error_code ec;
  // The depth cap stops the recursion at 256 directory levels.
  if (depth > 256) return;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = prefix + it->path().filename().string();
    std::error_code e2;
    bool link = it->is_symlink(e2);
    // The checks follow links: a link to a directory is skipped, while a link to a file counts
    // through is_regular_file.
    if (it->is_directory(e2)) {
      if (link) continue;
      // Each name adds its length plus 2; for example "a/b.txt" adds 9.
      size->name_bytes += name.size() + 2;
      Measure(it->path(), name + "/", size, depth + 1);
    } else if (it->is_regular_file(e2)) {
      size->files++;
      size->bytes += it->file_size(e2);
      size->name_bytes += name.size() + 2;
    }
  }
}

}  // namespace

TreeSize MeasureTree(const std::string& path) {
  TreeSize size;
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    Measure(path, "", &size, 0);
  } else if (fs::is_regular_file(path, ec)) {
    size.files = 1;
    size.bytes = fs::file_size(path, ec);
  }
  return size;
}

int32_t WithProgress(const char* what, const std::function<uint64_t()>& measure,
                     const std::function<int32_t()>& work) {
  // The line shows only for 32 MiB and more.
  constexpr uint64_t kWorthShowing = 32u << 20;
  if (!isatty(2)) return work();
  const uint64_t total_bytes = measure();
  if (total_bytes < kWorthShowing) return work();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  uint64_t start = BytesReadSoFar();
  std::thread shower([&] {
    std::unique_lock<std::mutex> lock(mu);
    while (!cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return done; })) {
      uint64_t read = BytesReadSoFar() - start;
      // The counter also includes reads other than the work's, so it is clamped to keep the figure
      // at or below 100%.
      if (read > total_bytes) read = total_bytes;
      std::fprintf(stderr, "\r%s: %llu of %llu MiB (%u%%)", what,
                   static_cast<unsigned long long>(read >> 20),
                   static_cast<unsigned long long>(total_bytes >> 20),
                   static_cast<unsigned>(read * 100 / total_bytes));
    }
    std::fprintf(stderr, "\r\033[K");
  });
  int32_t rc = work();
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
  }
  cv.notify_one();
  shower.join();
  return rc;
}

}  // namespace cli
