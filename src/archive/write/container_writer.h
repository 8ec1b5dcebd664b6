// ContainerWriter: writes a block container onto a sink.
//
// Blocks are handed in in order; workers code them, each block in one
// thread, and they are written in order as they complete, each behind its
// frame, then the end frame. At most `inFlight` blocks (planWorkers) are
// queued, being coded or waiting, coded, for an earlier one. The sink and
// the Listener are used only by the thread that calls ContainerWriter; the
// workers report their progress to it, and it asks the Listener whether to
// stop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "archive/write/block_coder.h"
#include "base/byte_stream.h"
#include "base/page_buffer.h"
#include "kelvra/kelvra.h"

namespace kelvra {

// One block to code.
struct BlockJob {
  std::vector<BlockMember> members;
  // The input the job holds, when it is not read from files or a source (a
  // stream's block); members point into it. Released once coded.
  PageBuffer bytes;
  int64_t dataBytes = 0;  // the members' lengths
};

class ContainerWriter {
 public:
  // runTotal: the input bytes of the whole write for Listener::runProgress
  // (-1 when not known); writeFailed gives the status of a failed write to
  // the sink.
  ContainerWriter(const BlockSettings& settings, int workers, size_t inFlight, Sink& sink,
                  Listener* listener, std::function<Status()> writeFailed, int64_t runTotal);
  ~ContainerWriter();
  ContainerWriter(const ContainerWriter&) = delete;
  ContainerWriter& operator=(const ContainerWriter&) = delete;

  // Queues the next block; while enough are queued, waits, writing those
  // done. After a failure (or a cancel) every call returns it.
  Status add(std::unique_ptr<BlockJob> job);
  // Writes every block left, then the end frame.
  Status finish();

  int64_t written() const;         // bytes handed to the sink
  uint64_t blocks() const;         // blocks queued
  uint64_t blocksWritten() const;  // blocks written (one whose members were all left out is not)
  // The inputs found changed (each told to the Listener: a member that grew,
  // or one left out of its block as its bytes changed since examined), and
  // the whole members left out.
  size_t inputsChanged() const;
  size_t membersLeftOut() const;
  int64_t leftOutBytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra
