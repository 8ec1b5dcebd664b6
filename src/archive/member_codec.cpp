/*
 * Codes one member into a predictor's stream and decodes it back, optionally through the x86
 * filter. Both directions must call the predictor in the same order: beginMember, the filter's
 * leading bytes, beginMemberData, the data, endMember; a step on one side alone would put the
 * decoder out of step. A filtered member is held whole in memory as an image, the table followed
 * by the changed bytes, while an unfiltered one passes straight through. The CRC is of the
 * unfiltered bytes either way.
 */
#include "archive/member_codec.h"

#include <memory>
#include <vector>

#include "archive/x86_filter.h"
#include "base/crc32.h"
#include "base/format_constants.h"
#include "base/transform_flags.h"
#include "transform/compress_driver.h"
#include "transform/decompress_driver.h"

namespace kelvra {

EncodedMember encodeMember(TransformState& t, Predictor& predictor, const MemberCoding& m,
                           InputSource& in, int flags) {
  EncodedMember result;
  predictor.beginMember(m.length, m.memberCount);
  // What is coded: the caller's input, or the filtered image once it is made. The CRC comes from
  // `in` in both cases.
  InputSource* data = &in;
  std::vector<uint8_t> image;
  std::unique_ptr<InputSource> filtered;
  int64_t n = m.length;
  if (m.x86) {
    std::vector<uint8_t> bytes(static_cast<size_t>(m.length));
    for (uint8_t& b : bytes) {
      const int c = in.get();
      if (c < 0) {
        result.complete = false;
        result.crc = in.crc();
        return result;
      }
      b = static_cast<uint8_t>(c);
    }
    std::vector<uint8_t> head;
    x86Encode(bytes, &head);
    // The decoder needs these bytes before it can tell how many data bytes follow, so they are
    // coded ahead of the member data.
    const size_t leading = static_cast<size_t>(x86LeadingBytes(head[0]));
    for (size_t i = 0; i < leading; i++) predictor.encodeByte(head[i]);
    image.assign(head.begin() + static_cast<std::ptrdiff_t>(leading), head.end());
    image.insert(image.end(), bytes.begin(), bytes.end());
    // The coded length now includes the rest of the table: 1000 member bytes with 30 table bytes
    // left after the leading ones give 1030.
    n = static_cast<int64_t>(image.size());
    filtered = std::make_unique<InputSource>(image.data(), n);
    data = filtered.get();
  }
  if (n >= 1) {
    predictor.beginMemberData();
    compressMember(t, predictor, *data, static_cast<int>(n), flags);
    if (data->consumed() < n || data->failed() || in.failed()) result.complete = false;
    // A member ending in a line feed and a space is coded without the
    // line-start swap (compressMemberTo, from the bytes it read ahead).
    if ((flags & MODE_INDENT) != 0 && result.complete &&
        ((t.memberFlags & MODE_INDENT) == 0) != (data->lastTwo() == 0x0A20)) {
      // The choice made while coding and the real last two bytes disagree: the swap was dropped
      // without a final line feed and space, or kept with one.
      result.tailAsRead = false;
    }
    predictor.endMember();
  }
  result.crc = in.crc();
  return result;
}

// A filtered member reaches writer only after its whole image is restored; an unfiltered one is
// written as it is decoded, so a fault can follow bytes already passed on.
Fault decodeMember(TransformState& t, Predictor& predictor, const MemberCoding& m,
                   SinkWriter* writer, uint32_t* crc) {
  *crc = Crc32().value();
  predictor.beginMember(m.length, m.memberCount);
  if (m.length < 1) return Fault::kNone;
  std::vector<uint8_t> image;
  int64_t n = m.length;
  if (m.x86) {
    const int mode = predictor.decodeByte();
    image.push_back(static_cast<uint8_t>(mode));
    if (x86TableFollows(mode)) {
      const int a = predictor.decodeByte();
      const int b = predictor.decodeByte();
      image.push_back(static_cast<uint8_t>(a));
      image.push_back(static_cast<uint8_t>(b));
      if (!x86TableFits(a, b, m.length)) return Fault::kDamagedX86Table;
      n = m.length + x86TableBytes(a, b);
      // The table can take an allowed length past the limit, so the sum is checked before it is
      // narrowed to int.
      if (n > MAX_MEMBER_LENGTH) return Fault::kMemberTooLong;
    }
  }
  predictor.beginMemberData();
  VectorSink imageSink(&image);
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
  // Bytes still held by the writer must reach image before x86Decode reads it.
  imageWriter.flush();
  std::vector<uint8_t> restored;
  if (!x86Decode(image.data(), image.size(), &restored) ||
      static_cast<int64_t>(restored.size()) != m.length) {
    return Fault::kDamagedX86Table;
  }
  if (writer != nullptr) writer->write(restored.data(), restored.size());
  *crc = Crc32::of(restored.data(), restored.size());
  return Fault::kNone;
}

}  // namespace kelvra
