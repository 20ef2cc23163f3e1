// A ring of pieces of one file that two threads digest in order.
#ifndef DOCSEAL_PIECE_RING_H
#define DOCSEAL_PIECE_RING_H

#include <stddef.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/files.h"

namespace docseal {

// The pieces of one file, read once into a ring that two threads digest
// from in order, each piece kept until both are done with it. A thread
// whose next piece is not read yet reads the first piece nobody has taken
// when its slot is free, while the other thread may be reading the one
// before: the reading goes to whichever thread is ahead, so it is shared
// between the cores instead of adding to one digest's time, and no piece is
// copied.
class PieceRing {
 public:
  // file stays the caller's, open, and is read with ReadAt only.
  explicit PieceRing(platform::FileReader* file);
  PieceRing(const PieceRing&) = delete;
  PieceRing& operator=(const PieceRing&) = delete;

  // Every piece of the file in order to sink, on the calling thread; each
  // of the two threads calls it once.
  void Feed(const std::function<void(const unsigned char*, size_t)>& sink);
  // Once Feed has returned on both threads: whether the whole file was
  // read.
  platform::ReadStatus status();

 private:
  struct Piece {
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
    size_t number = 0;
    int users = 0;  // threads still to digest it; 0 when the slot is free
  };

  // Pieces of the platform's reading size, each digested by the thread
  // that read it while it is still in that core's cache; eight of them let
  // the threads drift apart by a few pieces without waiting.
  static constexpr size_t kPieces = 8;
  static constexpr size_t kPieceSize = platform::kReadPiece;
  static constexpr int kUsers = 2;

  // Piece number n (each thread asks for 0, 1, 2, ... in turn), reading or
  // waiting as needed; null after the last piece or a failed read.
  const Piece* Get(size_t n);
  // The calling thread is done with the piece.
  void Done(const Piece* piece);
  void ReadNext(std::unique_lock<std::mutex>* hold);

  platform::FileReader* file_;
  Piece pieces_[kPieces];
  bool taken_[kPieces] = {};  // being read into
  std::mutex lock_;
  std::condition_variable changed_;
  size_t next_ = 0;                       // the first piece nobody has taken
  size_t end_ = static_cast<size_t>(-1);  // no piece from here on
  int waiting_ = 0;                       // threads waiting for a change
  platform::ReadStatus status_ = platform::ReadStatus::kOk;
};

}  // namespace docseal

#endif
