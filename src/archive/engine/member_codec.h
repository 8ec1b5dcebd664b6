// Member codec: one member's whole coded life, in both directions.
//
// Around every member the predictor and the transform move in lockstep:
// beginMember (the member's length and the refinement balance), with the
// x86 filter the image's leading bytes coded straight into the predictor,
// beginMemberData (a fax-image-length member's fresh image model), the
// transform's mode byte and member start, the member's bytes, endMember.
// encodeMember and decodeMember are the one place that sequence is
// written; the block coder, the archive reader, the benchmark and the tests
// all drive a member through them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_stream.h"
#include "base/fault.h"
#include "predictor/predictor.h"
#include "transform/byte_io.h"
#include "transform/transform_state.h"

namespace kelvra {

// What both directions know of a member before its bytes.
struct MemberCoding {
  int64_t length = 0;      // the listed length
  size_t memberCount = 0;  // members in the archive (the refinement balance depends on it)
  bool x86 = false;        // the member passes the x86 filter (usesX86Filter)
};

// How the encoding of one member went.
struct EncodedMember {
  // The input gave every listed byte (false also when the transform's
  // input was stopped, as a cancelled run does).
  bool complete = true;
  uint32_t crc = 0;  // CRC-32 of the member's bytes as read
  // The transform's choice made of the member's last two bytes, read ahead
  // when it began, holds for the bytes read last (false: the input changed
  // between the two readings, and the member would not decode to them).
  bool tailAsRead = true;
};

// Encodes the member whose `m.length` bytes `in` gives, with the probe's
// transform flags. With the x86 filter the member is read whole from `in`
// first and its filtered image coded. A run its Progress stops ends the
// member where it is (t.fault is then Fault::kStopped).
EncodedMember encodeMember(TransformState& t, Predictor& predictor, const MemberCoding& m,
                           InputSource& in, int flags);

// Decodes the member into writer (null: decoded and checked, written
// nowhere) and sets *crc to the CRC-32 of its restored bytes. Returns
// Fault::kNone, the coder's first fault, kCodedDataOverrun when the data
// ran past the listed length, or kDamagedX86Table / kMemberTooLong for an
// x86 image whose framing cannot be.
Fault decodeMember(TransformState& t, Predictor& predictor, const MemberCoding& m,
                   SinkWriter* writer, uint32_t* crc);

}  // namespace kelvra
