#include "piece_ring.h"

#include <stdint.h>

#include <algorithm>

namespace docseal {

PieceRing::PieceRing(platform::FileReader* file) : file_(file) {
  for (Piece& piece : pieces_) piece.bytes.reset(new unsigned char[kPieceSize]);
}

const PieceRing::Piece* PieceRing::Get(size_t n) {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    if (n >= end_) return nullptr;
    const Piece& piece = pieces_[n % kPieces];
    if (piece.users > 0 && piece.number == n) return &piece;
    if (next_ < end_ && !taken_[next_ % kPieces] && pieces_[next_ % kPieces].users == 0) {
      ReadNext(&hold);
      continue;
    }
    ++waiting_;
    changed_.wait(hold);
    --waiting_;
  }
}

void PieceRing::Done(const Piece* piece) {
  const std::lock_guard<std::mutex> hold(lock_);
  if (--pieces_[piece->number % kPieces].users == 0 && waiting_ > 0) changed_.notify_all();
}

void PieceRing::Feed(const std::function<void(const unsigned char*, size_t)>& sink) {
  size_t n = 0;
  while (const Piece* piece = Get(n++)) {
    sink(piece->bytes.get(), piece->size);
    Done(piece);
  }
}

platform::ReadStatus PieceRing::status() {
  const std::lock_guard<std::mutex> hold(lock_);
  return status_;
}

// Reads piece next_ into its slot, without the lock while the kernel
// copies. A piece is whole but for the last one: a short read is followed
// by another, so that only the end of the file ends the pieces.
void PieceRing::ReadNext(std::unique_lock<std::mutex>* hold) {
  const size_t n = next_++;
  const size_t slot = n % kPieces;
  Piece& piece = pieces_[slot];
  taken_[slot] = true;
  hold->unlock();
  size_t size = 0;
  platform::ReadStatus status = platform::ReadStatus::kOk;
  while (size < kPieceSize && status == platform::ReadStatus::kOk) {
    size_t got = 0;
    status = file_->ReadAt(static_cast<uint64_t>(n) * kPieceSize + size, piece.bytes.get() + size,
                           kPieceSize - size, &got);
    if (got == 0) break;
    size += got;
  }
  hold->lock();
  taken_[slot] = false;
  if (status != platform::ReadStatus::kOk) {
    // A piece past the end of the file is no failure of the file.
    if (n < end_) {
      end_ = n;
      status_ = status;
    }
  } else if (size == 0) {
    end_ = std::min(end_, n);
  } else {
    if (size < kPieceSize) end_ = std::min(end_, n + 1);
    piece.number = n;
    piece.size = size;
    piece.users = kUsers;
  }
  if (waiting_ > 0) changed_.notify_all();
}

}  // namespace docseal
