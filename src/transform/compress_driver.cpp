#include "transform/compress_driver.h"

#include <algorithm>
#include <cmath>

#include "base/ascii.h"
#include "base/build_setting.h"
#include "base/transform_flags.h"
#include "transform/code_tables.h"
#include "transform/line_break_model.h"
#include "transform/mode_byte.h"
#include "transform/word_encoder.h"

namespace kelvra {

namespace {

// The most input bytes between two progress updates.
constexpr int PROGRESS_STEP_LIMIT = 1 << 20;

constexpr int WORD_BUFFER = 1024;
constexpr int WORD_CUT = 1023;  // longer runs of letters are cut here

// The input reader with the line-start space swap: after each line feed a
// line starting with exactly one space loses it, any other line gets one
// more space. It also notes whether any file read has met the end.
class IndentReader {
 public:
  IndentReader(InputSource& in, bool indent) : in_(in), indent_(indent) {}

  int next() {
    int z;
    if (hold_ != HOLD_EMPTY) {
      z = hold_ == HOLD_VALUE ? holdValue_ : 32;
      hold_ = hold_ == HOLD_TWO_SPACES ? HOLD_ONE_SPACE : HOLD_EMPTY;
    } else {
      z = fileByte();
      if (indent_ && last_ == 10) {
        if (z == 32) {
          z = fileByte();
          if (z == 32) hold_ = HOLD_TWO_SPACES;
        } else {
          hold_ = HOLD_VALUE;
          holdValue_ = z;
          z = 32;
        }
      }
    }
    last_ = z;
    return z;
  }

  bool ended() const { return ended_; }

 private:
  enum Hold { HOLD_EMPTY, HOLD_VALUE, HOLD_ONE_SPACE, HOLD_TWO_SPACES };

  int fileByte() {
    int c = in_.get();
    if (c < 0) ended_ = true;
    return c;
  }

  InputSource& in_;
  const bool indent_;
  Hold hold_ = HOLD_EMPTY;
  int holdValue_ = 0;
  int last_ = -1;  // none yet
  bool ended_ = false;
};

// One member's coding: the reader, the word buffer and the line-break
// fields the decisions depend on.
class MemberCoder {
 public:
  MemberCoder(CodedByteSink& out, InputSource& in, int length, int flags)
      : out_(out),
        t_(*out.t),
        in_(in),
        reader_(in, (flags & MODE_INDENT) != 0),
        length_(length),
        flags_(flags) {}

  void run();

 private:
  void code(int v) { codeByte(out_, v); }
  void flushWord() { encodeWord(out_, word_, pos_, caps_); }
  // Stores a letter; a run reaching WORD_CUT letters is coded as a word.
  void append(int x);
  // Begins a new word with letter x, the word before it already coded.
  void startWord(int x, int caps);
  void separator(int x);
  void lineBreakStep(int& x);
  // The side coder's decision for the gap after prev_ (cur 32 or 10), as
  // LineBreakModel::encode returns it.
  int lineBreakDecision(int cur, int next, int col) {
    return t_.lineBreaks.encode(t_.sideEncoder, t_.coding.fileLength(), prev_, cur, next, col);
  }

  CodedByteSink& out_;
  TransformState& t_;
  InputSource& in_;
  IndentReader reader_;
  const int length_;
  const int flags_;

  int y_ = -1;  // lookahead byte
  int prev_ = 0;
  int count_ = 0;
  int lineStart_ = 0;
  LineBreakDirection direction_ = LineBreakDirection::kUndecided;
  bool modelNeedsReset_ = true;

  uint8_t word_[WORD_BUFFER];
  int pos_ = 0;
  int caps_ = CAPS_NONE;
  // A run of capitals was cut at WORD_CUT letters, so the decoder's
  // all-capitals state is still on for whatever letter comes next.
  bool capsRunOpen_ = false;
};

void MemberCoder::startWord(int x, int caps) {
  word_[0] = static_cast<uint8_t>(x);
  pos_ = 1;
  caps_ = caps;
  prev_ = x;
  y_ = reader_.next();
  count_++;
}

void MemberCoder::append(int x) {
  word_[pos_++] = static_cast<uint8_t>(x);
  if (pos_ == WORD_CUT) {
    encodeWord(out_, word_, WORD_CUT, caps_);
    pos_ = 0;
    if (caps_ == CAPS_ALL && (flags_ & MODE_CAPITALS)) capsRunOpen_ = true;
  }
  prev_ = x;
  y_ = reader_.next();
  count_++;
}

void MemberCoder::lineBreakStep(int& x) {
  if (modelNeedsReset_) {
    t_.lineBreaks.reset();
    modelNeedsReset_ = false;
  }
  if (x == 32) {
    int col = count_ - lineStart_ + (y_ < 0 ? 1 : 0);
    code(lineBreakDecision(32, y_, col));
  } else if (x == 10) {
    if (direction_ == LineBreakDirection::kCrLf) {
      code(10);
    } else {
      int col = count_ - lineStart_ + (y_ < 0 ? 1 : 0);
      int d = lineBreakDecision(10, y_, col);
      if (d != 10 && direction_ == LineBreakDirection::kUndecided) {
        direction_ = LineBreakDirection::kLf;
        t_.sideEncoder.encodeDirection(direction_);
      }
      code(d);
    }
    lineStart_ = count_;
  } else if (direction_ == LineBreakDirection::kLf) {  // CR before LF in an LF member
    code(13);
  } else {  // CR LF: the line feed is consumed here
    int after = reader_.next();
    count_++;
    lineStart_++;
    int col = count_ - lineStart_ + (after < 0 ? 1 : 0);
    int d = lineBreakDecision(10, after, col);
    if (d != 10 && direction_ == LineBreakDirection::kUndecided) {
      direction_ = LineBreakDirection::kCrLf;
      t_.sideEncoder.encodeDirection(direction_);
    }
    lineStart_ = count_;
    x = 10;
    y_ = after;
    code(d == 10 ? CODE_CRLF : d);
  }
}

void MemberCoder::separator(int x) {
  flushWord();
  y_ = reader_.next();
  count_++;
  if ((flags_ & MODE_LINEBREAKS) && (x == 32 || x == 10 || (x == 13 && y_ == 10))) {
    lineBreakStep(x);
  } else if ((flags_ & MODE_PUNCT) && x > 32) {
    if (isLetter(prev_)) {
      // A space and the delete-space code before the mark, unless the mark
      // is the last thing coded (the decoder would stop at that space).
      if (count_ < length_ && !reader_.ended()) {
        code(32);
        code(CODE_DELETE_SPACE);
      }
      code(x);
    } else if (isLower(y_)) {
      code(x);
      code(CODE_NO_BREAK);
      code(32);
    } else {
      code(x);
    }
  } else {
    code(x);
  }
  prev_ = x;
  pos_ = 0;
}

void MemberCoder::run() {
  const bool binary = !(flags_ & (MODE_TEXT | MODE_WORDS));
  int x = reader_.next();
  count_ = 0;
  lineStart_ = 0;
  modelNeedsReset_ = true;
  Progress* progress = t_.progress;
  if (progress != nullptr) progress->progressBegin();
  // About 100 updates, and one at least every MiB (a cancellable run asks
  // its listener at each).
  const int step = std::min(static_cast<int>(std::ceil(length_ / 100.0)), PROGRESS_STEP_LIMIT);
  if (x < 0) {  // the input was shorter than listed
    if (progress != nullptr) progress->progressEnd();
    return;
  }
  for (;;) {
    if (progress != nullptr && count_ % step == 0) {
      progress->progress(count_, length_);
      // Stopped: the input ends here, so that the member ends at once.
      if (t_.fault != Fault::kStopped && progress->stopped()) {
        noteFault(&t_.fault, Fault::kStopped);
        in_.stop();
      }
    }
    if (binary) {
      out_.put(x);
      y_ = reader_.next();
      count_++;
    } else {
      bool runOpen = capsRunOpen_;
      capsRunOpen_ = false;
      if (t_.escapeSet[x]) {
        flushWord();
        code(CODE_ESCAPE);
        code(x);
        prev_ = x;
        pos_ = 0;
        y_ = reader_.next();
        count_++;
      } else if (isUpper(x)) {
        if (pos_ == 0) {
          caps_ = CAPS_FIRST;
          append(x);
        } else if (caps_ == CAPS_FIRST && pos_ == 1) {
          caps_ = CAPS_ALL;
          append(x);
        } else if (caps_ != CAPS_ALL) {
          flushWord();
          startWord(x, CAPS_FIRST);
        } else {
          append(x);
        }
      } else if (isLower(x)) {
        if (pos_ == 0) {
          if (runOpen) code(CODE_NO_BREAK);
          caps_ = CAPS_NONE;
          append(x);
        } else if (caps_ == CAPS_ALL) {
          flushWord();
          if (flags_ & MODE_CAPITALS) code(CODE_NO_BREAK);
          startWord(x, CAPS_NONE);
        } else {
          append(x);
        }
      } else {
        separator(x);
      }
    }
    // A space the reader made up on its last read is not coded.
    if (reader_.ended()) break;
    x = y_;
  }
  flushWord();
  if (progress != nullptr) progress->progressEnd();
}

}  // namespace

void compressMemberTo(CodedByteSink& out, InputSource& in, int length, int flags) {
  if (!(flags & MODE_TEXT)) flags &= ~MODE_CAPITALS;
  // An input ending in a line feed and one space would lose that space to
  // the line-start swap with nothing left to code it by: such a member is
  // coded without the swap.
  int secondLast = 0;
  int last = 0;
  if ((flags & MODE_INDENT) && in.peekTail(length, &secondLast, &last) && secondLast == 10 &&
      last == 32) {
    flags &= ~MODE_INDENT;
  }
  TransformState& t = *out.t;
  t.memberFlags = flags;
  buildCodeTables(t.escapeSet, flags);

  int mode = modeByteForFlags(flags);
  if (t.previousFlags & MODE_TEXT) mode = tradeControl(mode);
  out.put(mode);
  t.previousFlags = flags;
  if (kIsKelvraCC) out.memberStart(flags);

  MemberCoder coder(out, in, length, flags);
  coder.run();
}

void compressMember(TransformState& t, Predictor& predictor, InputSource& in, int length,
                    int flags) {
  CodedByteSink out;
  out.t = &t;
  out.predictor = &predictor;
  compressMemberTo(out, in, length, flags);
}

}  // namespace kelvra
