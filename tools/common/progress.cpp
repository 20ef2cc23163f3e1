#include "progress.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_status.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace cli {

TreeSize MeasureTree(const std::string& path) {
  TreeSize size;
  platform::FileStatus st;
  if (!platform::StatPath(path, &st)) return size;
  if (st.kind == platform::PathKind::kFile) {
    size.files = 1;
    size.bytes = st.size;
  }
  if (st.kind != platform::PathKind::kDirectory) return size;
  // The signing library's own walk; a directory that cannot be listed is
  // passed over here, the signing tells it.
  platform::WalkFiles(
      path,
      [&](const std::vector<std::string>& components) {
        platform::FileStatus f;
        if (platform::StatPath(platform::JoinPath(path, components), &f)) size.bytes += f.size;
        ++size.files;
        return true;
      },
      [](const std::vector<std::string>&) {});
  return size;
}

int32_t WithProgress(const char* what, const std::function<uint64_t()>& measure,
                     const std::function<int32_t()>& work) {
  constexpr uint64_t kWorthShowing = 32u << 20;
  if (!platform::IsTerminal(platform::kStandardError)) return work();
  const uint64_t total_bytes = measure();
  if (total_bytes < kWorthShowing) return work();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  uint64_t start = platform::BytesReadByProcess();
  std::thread shower([&] {
    std::unique_lock<std::mutex> lock(mu);
    while (!cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return done; })) {
      uint64_t read = platform::BytesReadByProcess() - start;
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
