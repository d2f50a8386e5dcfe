#include "math/service/request_reader.h"

#include <picojson.h>

#include <cmath>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "math/service/handconfig.h"
#include "platform/platform.h"

bool isFillChar(char c) { return c == 9 || c == 10 || c == 13 || c == 32; }

bool isRequestKey(const std::string &key) {
  static const char *const keys[] = {"exit",  "crash",      "wait",   "interrupt",
                                     "input", "input-type", "render", "outinkml",
                                     "symbols", "structure", "grammar"};
  for (const char *k : keys)
    if (key == k) return true;
  return false;
}

namespace {

// The bytes of one request, taken from the stream one at a time up to and
// including the first '}' outside a JSON string, or to the end of input;
// nothing after that '}' is read. More than `limit` bytes end the request
// early as too long.
struct Framing {
  FILE *in;
  size_t limit;
  size_t count = 0;
  int c = EOF;
  bool inString = false, escaped = false, closed = false;
  bool ended = false, tooLong = false;

  Framing(FILE *f, size_t l) : in(f), limit(l) { next(); }

  void next() {
    if (ended) return;
    // Only the reader thread reads this stream.
    int ch = closed ? EOF : getc_unlocked(in);
    if (ch == EOF || count >= limit) {
      tooLong = ch != EOF;
      ended = true;
      return;
    }
    count++;
    c = ch;
    if (inString) {
      if (escaped)
        escaped = false;
      else if (ch == '\\')
        escaped = true;
      else if (ch == '"')
        inString = false;
    } else if (ch == '"') {
      inString = true;
    } else if (ch == '}') {
      closed = true;
    }
  }
};

// A single-pass iterator over the framed bytes, so that the JSON reader
// reduces the request as it comes and its text is never held whole.
class FramedBytes {
public:
  typedef std::input_iterator_tag iterator_category;
  typedef char value_type;
  typedef std::ptrdiff_t difference_type;
  typedef const char *pointer;
  typedef const char &reference;

  explicit FramedBytes(Framing *f = nullptr) : f_(f) {}
  char operator*() const { return (char)f_->c; }
  FramedBytes &operator++() {
    f_->next();
    return *this;
  }
  bool operator==(const FramedBytes &o) const { return done() == o.done(); }
  bool operator!=(const FramedBytes &o) const { return !(*this == o); }
  Framing *framing() const { return f_; }

private:
  Framing *f_;
  bool done() const { return !f_ || f_->ended; }
};

// A member's text as the JSON reader appends it byte by byte. Past 1 MB it
// reserves room for the longest request at once: the rest is written in
// place, without the copies and fresh pages of doubling (the room not
// written is address space only).
struct LongText {
  std::string text;
  void push_back(int c) {
    if (text.size() == text.capacity() && text.size() >= (size_t(1) << 20))
      text.reserve(kMaxRequestBytes);
    text.push_back(static_cast<char>(c));
  }
};

// The text of a string whose opening quote the JSON reader has just taken.
template <typename Iter> bool read_text(picojson::input<Iter> &in, LongText *s) {
  return picojson::_parse_string(*s, in);
}

// The same straight from the framed stream: bytes that need no decoding are
// taken in a tight loop; the JSON reader decodes from the first escape, or
// control byte, and takes the closing quote.
bool read_text(picojson::input<FramedBytes> &in, LongText *s) {
  Framing *f = in.cur().framing();  // past the quote, nothing of the text taken
  while (!f->ended && f->c != '"' && f->c != '\\' && f->c >= 0x20) {
    s->push_back(f->c);
    f->next();
  }
  return picojson::_parse_string(*s, in);
}

// The request being reduced: the map it fills, and the elements of the last
// "symbols" array, translated once the whole request has been read (a key
// given twice keeps only its last value).
struct Reduction {
  HandConfig *config;
  std::map<std::string, std::string> *out;
  std::vector<std::string> symbols;
  bool symbolsArray = false;
  // A number beyond double range: the JSON reader takes it, the request is
  // refused all the same.
  bool badNumber = false;
};

// A value whose content is not kept (inside an element, or an object):
// checked as JSON and dropped. Every context counts the arrays and objects
// it stands in; one more than kMaxRequestNesting is refused.
class SkipContext {
public:
  SkipContext(Reduction *r, size_t depth) : r_(r), depth_(depth) {}
  bool set_null() { return true; }
  bool set_bool(bool) { return true; }
  bool set_number(double f) {
    if (!std::isfinite(f)) r_->badNumber = true;
    return true;
  }
  template <typename Iter> bool parse_string(picojson::input<Iter> &in) {
    picojson::null_parse_context::dummy_str s;
    return picojson::_parse_string(s, in);
  }
  bool parse_array_start() { return enter(); }
  template <typename Iter> bool parse_array_item(picojson::input<Iter> &in, size_t) {
    SkipContext inner(r_, depth_);
    return picojson::_parse(inner, in);
  }
  bool parse_array_stop(size_t) { return true; }
  bool parse_object_start() { return enter(); }
  template <typename Iter> bool parse_object_item(picojson::input<Iter> &in, const std::string &) {
    SkipContext inner(r_, depth_);
    return picojson::_parse(inner, in);
  }
  bool parse_object_stop() { return true; }

protected:
  Reduction *r_;
  size_t depth_;
  bool enter() {
    if (depth_ >= kMaxRequestNesting) return false;
    depth_++;
    return true;
  }
};

// One element of an array member: its text when it is a string.
class ElementContext : public SkipContext {
public:
  LongText text;
  ElementContext(Reduction *r, size_t depth) : SkipContext(r, depth) {}
  template <typename Iter> bool parse_string(picojson::input<Iter> &in) { return read_text(in, &text); }
};

// The value of one member of the request object, reduced as it is read.
class MemberContext : public SkipContext {
public:
  MemberContext(Reduction *r, const std::string &key) : SkipContext(r, 0), key_(key) {}

  bool set_null() { return drop(); }
  bool set_bool(bool) { return drop(); }
  bool set_number(double f) { return SkipContext::set_number(f) && drop(); }
  template <typename Iter> bool parse_string(picojson::input<Iter> &in) {
    LongText s;
    return read_text(in, &s) && keep(std::move(s.text));
  }
  template <typename Iter> bool parse_array_item(picojson::input<Iter> &in, size_t) {
    ElementContext e(r_, depth_);
    if (!picojson::_parse(e, in)) return false;
    if (e.text.text.empty()) return true;  // not a string, or an empty one
    if (key_ == "symbols") {
      elements_.push_back(std::move(e.text.text));
    } else {
      if (!joined_.empty()) joined_ += ',';
      joined_ += e.text.text;
    }
    return true;
  }
  bool parse_array_stop(size_t) {
    if (key_ != "symbols") return keep(std::move(joined_));
    // Translated at the end; the entry holds its place meanwhile.
    if (!keep(std::string())) return false;
    r_->symbols.swap(elements_);
    r_->symbolsArray = true;
    return true;
  }
  bool parse_object_stop() { return drop(); }

private:
  const std::string &key_;
  std::string joined_;
  std::vector<std::string> elements_;

  bool keep(std::string text) {
    if (key_ == "symbols") r_->symbolsArray = false;
    (*r_->out)[key_] = std::move(text);
    return true;
  }
  bool drop() {
    if (key_ == "symbols") r_->symbolsArray = false;
    r_->out->erase(key_);
    return true;
  }
};

// The request itself: one object; any other value is refused.
class RequestContext {
public:
  explicit RequestContext(Reduction *r) : r_(r) {}
  bool set_null() { return false; }
  bool set_bool(bool) { return false; }
  bool set_number(double) { return false; }
  template <typename Iter> bool parse_string(picojson::input<Iter> &) { return false; }
  bool parse_array_start() { return false; }
  template <typename Iter> bool parse_array_item(picojson::input<Iter> &, size_t) { return false; }
  bool parse_array_stop(size_t) { return false; }
  bool parse_object_start() { return true; }
  template <typename Iter> bool parse_object_item(picojson::input<Iter> &in, const std::string &key) {
    if (r_->out->size() >= kMaxRequestMembers && !isRequestKey(key) && !r_->out->count(key)) {
      SkipContext skip(r_, 0);
      return picojson::_parse(skip, in);
    }
    MemberContext member(r_, key);
    return picojson::_parse(member, in);
  }
  bool parse_object_stop() { return true; }

private:
  Reduction *r_;
};

// Reduces the request given by the byte range: each member's text is held
// once, in the map, never also in a parsed copy of the request.
template <typename Iter>
bool reduce(HandConfig *config, Iter first, Iter last, std::map<std::string, std::string> *out) {
  Reduction r;
  r.config = config;
  r.out = out;
  RequestContext ctx(&r);
  picojson::input<Iter> in(first, last);
  if (!picojson::_parse(ctx, in) || r.badNumber) return false;
  if (r.symbolsArray) {
    std::string joined;
    for (const std::string &s : r.symbols) {
      if (!joined.empty()) joined += ',';
      joined += config->getSymbolEncoding(s);
    }
    (*out)["symbols"] = joined;
  }
  return true;
}

} // namespace

bool read_request_text(FILE *in, std::string *text, size_t limit) {
  text->clear();
  Framing f(in, limit);
  for (; !f.ended; f.next())
    *text += (char)f.c;
  return !f.tooLong;
}

bool reduce_request(HandConfig *config, const std::string &text,
                    std::map<std::string, std::string> *out) {
  return reduce(config, text.begin(), text.end(), out);
}

bool read_request(FILE *in, HandConfig *config, std::map<std::string, std::string> *out,
                  size_t limit) {
  Framing f(in, limit);
  bool ok = reduce(config, FramedBytes(&f), FramedBytes(), out);
  return ok && !f.tooLong;
}

void load_input_jsonrpc(HandConfig *config, std::map<std::string, std::string> *out) {
  bool ok;
  try {
    ok = read_request(stdin, config, out);
  } catch (const std::bad_alloc &) {
    ok = false;
  }
  if (!ok) {
    fprintf(stdout, "{\"status\": \"error\", \"errors\": [\"Error processing input request\"]}\n");
    platform::exit_now(-1);
  }
}
