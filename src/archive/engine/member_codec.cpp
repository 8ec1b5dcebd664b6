/*
 * Codes one archive member through the Predictor and decodes it again. Both directions must make
 * the same calls in the same order: beginMember, the x86 filter's leading bytes if any,
 * beginMemberData, the transform driver, endMember. An x86 member is held whole in memory, because
 * its filter works on all its bytes and puts a table before them; other members stream straight
 * through. The CRC belongs to the member's own bytes, not to the filtered image.
 */
#include "archive/engine/member_codec.h"

#include <memory>
#include <vector>

#include "base/byte_stream.h"
#include "base/crc32.h"
#include "base/format_constants.h"
#include "base/page_buffer.h"
#include "base/transform_flags.h"
#include "transform/compress_driver.h"
#include "transform/decompress_driver.h"
#include "transform/x86_filter.h"

namespace kelvra {

EncodedMember encodeMember(TransformState& t, Predictor& predictor, const MemberCoding& m,
                           InputSource& in, int flags) {
  EncodedMember result;
  predictor.beginMember(m.length, m.memberCount);
  InputSource* data = &in;
  PageBuffer image;
  // Reads from `image`, and `data` may point to it, so both must outlive the block below.
  std::unique_ptr<InputSource> filtered;
  int64_t n = m.length;
  if (m.x86) {
    PageBuffer bytes;
    bytes.resize(static_cast<size_t>(m.length));
    for (size_t i = 0; i < bytes.size(); i++) {
      const int c = in.get();
      // The input ended before m.length bytes, so the member is marked incomplete before any of
      // its bytes are coded.
      if (c < 0) {
        result.complete = false;
        result.crc = in.crc();
        return result;
      }
      bytes.data()[i] = static_cast<uint8_t>(c);
    }
    std::vector<uint8_t> head;
    x86Encode(bytes.data(), bytes.size(), &head);
    // The decoder needs these bytes to work out the length of the data, so they are coded ahead of
    // it. The rest of the head travels as data: a 24-byte table before 1000 bytes makes n 1024.
    const size_t leading = static_cast<size_t>(x86LeadingBytes(head[0]));
    for (size_t i = 0; i < leading; i++) predictor.encodeByte(head[i]);
    image.reserve(head.size() - leading + bytes.size());
    image.append(head.data() + leading, head.size() - leading);
    image.append(bytes.data(), bytes.size());
    bytes.release();
    n = static_cast<int64_t>(image.size());
    filtered = std::make_unique<InputSource>(image.data(), n);
    data = filtered.get();
  }
  if (n >= 1) {
    predictor.beginMemberData();
    compressMember(t, predictor, *data, static_cast<int>(n), flags);
    // With the filter on, `data` reads memory, so a failure of the real input shows only in `in`.
    if (data->consumed() < n || data->failed() || in.failed()) result.complete = false;
    // A member ending in a line feed and a space is coded without the
    // line-start swap (compressMemberTo, from the bytes it read ahead).
    if ((flags & MODE_INDENT) != 0 && result.complete &&
        ((t.memberFlags & MODE_INDENT) == 0) != (data->lastTwo() == 0x0A20)) {
      result.tailAsRead = false;
    }
    predictor.endMember();
  }
  result.crc = in.crc();
  return result;
}

Fault decodeMember(TransformState& t, Predictor& predictor, const MemberCoding& m,
                   SinkWriter* writer, uint32_t* crc) {
  *crc = Crc32().value();
  predictor.beginMember(m.length, m.memberCount);
  // Nothing is decoded for an empty member, and *crc keeps the value for no bytes.
  if (m.length < 1) return Fault::kNone;
  PageBuffer image;
  int64_t n = m.length;
  if (m.x86) {
    uint8_t lead[3];
    size_t leading = 1;
    const int mode = predictor.decodeByte();
    lead[0] = static_cast<uint8_t>(mode);
    if (x86TableFollows(mode)) {
      const int a = predictor.decodeByte();
      const int b = predictor.decodeByte();
      lead[1] = static_cast<uint8_t>(a);
      lead[2] = static_cast<uint8_t>(b);
      leading = 3;
      // Checked before the table's size goes into n, which sets the memory reserved and is later
      // narrowed to int.
      if (!x86TableFits(a, b, m.length)) return Fault::kDamagedX86Table;
      n = m.length + x86TableBytes(a, b);
      if (n > MAX_MEMBER_LENGTH) return Fault::kMemberTooLong;
    }
    // The image needs the leading bytes in front again, as x86DecodeInPlace reads the whole head
    // from it.
    image.reserve(leading + static_cast<size_t>(n));
    image.append(lead, leading);
  }
  predictor.beginMemberData();
  PageSink imageSink(&image);
  SinkWriter imageWriter(&imageSink);
  OutputSink out;
  out.writer = m.x86 ? &imageWriter : writer;
  const Fault fault = decompressMember(t, predictor, out, static_cast<int>(n));
  if (fault != Fault::kNone) return fault;
  // A valid stream gives exactly the listed bytes; a damaged one can end a
  // member in the middle of a word and so run past its end.
  if (out.written != n) return Fault::kCodedDataOverrun;
  predictor.endMember();
  if (!m.x86) {
    *crc = out.crc.value();
    return Fault::kNone;
  }
  // Brings the last written bytes into the image before its size is used.
  imageWriter.flush();
  size_t start = 0;
  if (!x86DecodeInPlace(image.data(), image.size(), &start) ||
      static_cast<int64_t>(image.size() - start) != m.length) {
    return Fault::kDamagedX86Table;
  }
  const uint8_t* restored = image.data() + start;
  if (writer != nullptr) writer->write(restored, image.size() - start);
  *crc = Crc32::of(restored, image.size() - start);
  return Fault::kNone;
}

}  // namespace kelvra
