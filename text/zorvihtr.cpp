// zorvihtr: recognizes one handwritten text line per JSON request on
// standard input and answers the text and a score on standard output.
#include "platform/platform.h"
#include "platform/resource.h"
#include "text/htr_sample.h"
#include "text/mxnet_model.h"

#include <picojson.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <new>
#include <string>

ZORVI_RESOURCE(htrmodel_json);
ZORVI_RESOURCE(htrmodel_params);
ZORVI_RESOURCE(htrmodel_dict);

// A request object may hold this many bytes; a host that never closes its
// object cannot make the worker grow without bound.
const size_t kMaxRequestBytes = size_t(64) << 20;
// Arrays and objects may nest this deep below the request object (the JSON
// reader's own limit for arrays); deeper requests are refused like malformed
// JSON instead of being recursed into.
const size_t kMaxRequestNesting = 100;
// Members of keys the worker does not read are kept while the request holds
// fewer entries than this; millions of short members would cost a map node
// each.
const size_t kMaxRequestMembers = 1000;

namespace {

// White space between requests.
bool isFillChar(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

void answer(const std::string &line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void answerError(const std::string &message) {
  answer("{\"status\": \"error\", \"errors\": [\"" + message + "\"]}");
}

// One byte as JSON string content, so every answer line stays valid JSON.
std::string jsonEscapedByte(unsigned char c) {
  if (c == '"' || c == '\\') return std::string("\\") + static_cast<char>(c);
  if (c < 0x20 || c >= 0x7f) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", c);
    return buf;
  }
  return std::string(1, static_cast<char>(c));
}

// The bytes of one request, taken from standard input one at a time up to
// and including the first closing brace outside a JSON string, or to the end
// of input; nothing after that brace is read. More than kMaxRequestBytes end
// the request early as too long.
struct Framing {
  size_t count = 0;
  int c = EOF;
  bool inString = false, escaped = false, closed = false;
  bool ended = false, tooLong = false;

  Framing() { next(); }

  void next() {
    if (ended) return;
    const int ch = closed ? EOF : getchar_unlocked();
    if (ch == EOF || count >= kMaxRequestBytes) {
      tooLong = ch != EOF;
      ended = true;
      return;
    }
    ++count;
    c = ch;
    if (inString) {
      if (escaped) escaped = false;
      else if (ch == '\\') escaped = true;
      else if (ch == '"') inString = false;
    } else if (ch == '"') {
      inString = true;
    } else if (ch == '}') {
      closed = true;
    }
  }
};

// A single-pass iterator over the framed bytes: the JSON reader reduces the
// request as it comes, so its text is never held whole.
class FramedBytes {
public:
  typedef std::input_iterator_tag iterator_category;
  typedef char value_type;
  typedef std::ptrdiff_t difference_type;
  typedef const char *pointer;
  typedef const char &reference;

  explicit FramedBytes(Framing *f = nullptr) : f_(f) {}
  char operator*() const { return static_cast<char>(f_->c); }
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

typedef picojson::input<FramedBytes> Input;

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

// The text of a string whose opening quote the JSON reader has just taken:
// bytes that need no decoding are taken straight from the framed stream in a
// tight loop; the JSON reader decodes from the first escape, or control
// byte, and takes the closing quote.
bool readText(Input &in, LongText *s) {
  Framing *f = in.cur().framing(); // past the quote, nothing of the text taken
  while (!f->ended && f->c != '"' && f->c != '\\' && f->c >= 0x20) {
    s->push_back(f->c);
    f->next();
  }
  return picojson::_parse_string(*s, in);
}

// A value whose content is not kept (an element that is no string, an
// object): checked as JSON and dropped. Every context counts the arrays and
// objects it stands in. A number beyond double range, which the JSON reader
// takes, makes the request malformed all the same.
class SkipContext {
public:
  SkipContext(bool *badNumber, size_t depth) : badNumber_(badNumber), depth_(depth) {}
  bool set_null() { return true; }
  bool set_bool(bool) { return true; }
  bool set_number(double f) {
    if (!std::isfinite(f)) *badNumber_ = true;
    return true;
  }
  bool parse_string(Input &in) {
    picojson::null_parse_context::dummy_str s;
    return picojson::_parse_string(s, in);
  }
  bool parse_array_start() { return enter(); }
  bool parse_array_item(Input &in, size_t) {
    SkipContext inner(badNumber_, depth_);
    return picojson::_parse(inner, in);
  }
  bool parse_array_stop(size_t) { return true; }
  bool parse_object_start() { return enter(); }
  bool parse_object_item(Input &in, const std::string &) {
    SkipContext inner(badNumber_, depth_);
    return picojson::_parse(inner, in);
  }
  bool parse_object_stop() { return true; }

protected:
  bool *badNumber_;
  size_t depth_;
  bool enter() {
    if (depth_ >= kMaxRequestNesting) return false;
    depth_++;
    return true;
  }
};

// One array element: its text when it is a string.
class ElementContext : public SkipContext {
public:
  LongText text;
  ElementContext(bool *badNumber, size_t depth) : SkipContext(badNumber, depth) {}
  bool parse_string(Input &in) { return readText(in, &text); }
};

// The value of one member, reduced as it is read so that its text is held
// once, in the request map.
class MemberContext : public SkipContext {
public:
  MemberContext(std::map<std::string, std::string> *request, const std::string &key, bool *badNumber)
      : SkipContext(badNumber, 0), request_(request), key_(key) {}
  bool set_null() { return drop(); }
  bool set_bool(bool) { return drop(); }
  bool set_number(double f) { return SkipContext::set_number(f) && drop(); }
  bool parse_string(Input &in) {
    LongText s;
    return readText(in, &s) && keep(std::move(s.text));
  }
  bool parse_array_item(Input &in, size_t) {
    ElementContext e(badNumber_, depth_);
    if (!picojson::_parse(e, in)) return false;
    if (e.text.text.empty()) return true; // not a string, or an empty one
    if (!joined_.empty()) joined_.push_back(',');
    joined_ += e.text.text;
    return true;
  }
  bool parse_array_stop(size_t) { return keep(std::move(joined_)); }
  bool parse_object_stop() { return drop(); }

private:
  std::map<std::string, std::string> *request_;
  const std::string &key_;
  std::string joined_;
  bool keep(std::string text) {
    (*request_)[key_] = std::move(text);
    return true;
  }
  bool drop() {
    request_->erase(key_); // a key given twice keeps its last value
    return true;
  }
};

// The request: one object, nothing else.
class RequestContext {
public:
  RequestContext(std::map<std::string, std::string> *request, bool *badNumber)
      : request_(request), badNumber_(badNumber) {}
  bool set_null() { return false; }
  bool set_bool(bool) { return false; }
  bool set_number(double) { return false; }
  bool parse_string(Input &) { return false; }
  bool parse_array_start() { return false; }
  bool parse_array_item(Input &, size_t) { return false; }
  bool parse_array_stop(size_t) { return false; }
  bool parse_object_start() { return true; }
  bool parse_object_item(Input &in, const std::string &key) {
    // Other keys only tell a request without a command from an empty one:
    // kept while the request holds few entries, then checked and dropped.
    if (request_->size() >= kMaxRequestMembers && key != "exit" && key != "wait" &&
        key != "interrupt" && key != "input" && !request_->count(key)) {
      SkipContext skip(badNumber_, 0);
      return picojson::_parse(skip, in);
    }
    MemberContext member(request_, key, badNumber_);
    return picojson::_parse(member, in);
  }
  bool parse_object_stop() { return true; }

private:
  std::map<std::string, std::string> *request_;
  bool *badNumber_;
};

// Frames one request from standard input and reduces it into the map; false
// when it is too long, not one JSON object or nested too deep.
bool readRequest(std::map<std::string, std::string> *request) {
  Framing framing;
  bool badNumber = false;
  RequestContext ctx(request, &badNumber);
  Input in{FramedBytes(&framing), FramedBytes()};
  return picojson::_parse(ctx, in) && !badNumber && !framing.tooLong;
}

} // namespace

// Reads one request object (its opening brace pushed back by the caller) and
// adds its string and array members to the map. A request that cannot be
// taken (see readRequest), or that the memory cannot hold, is answered here
// and ends the process.
void load_input_jsonrpc(std::map<std::string, std::string> *request) {
  bool ok;
  try {
    ok = readRequest(request);
  } catch (const std::bad_alloc &) {
    ok = false;
  }
  if (!ok) {
    answerError("Error processing input request");
    platform::exit_now(-1);
  }
}

// Recognizes one ink text. Ink the worker cannot take (past the sample's
// reading limits, or more than the memory holds) gets the answer of an ink
// without strokes.
static void recognize(MXNetModel *model, const char *ink, std::string *text, float *score) {
  try {
    HTRsample sample(ink);
    model->classify(&sample, text, score);
    return;
  } catch (const std::bad_alloc &) {
  }
  HTRsample empty("");
  model->classify(&empty, text, score);
}

int main() {
  MXNetModel *model = new MXNetModel(res_htrmodel_json, res_htrmodel_params, static_cast<int>(res_htrmodel_params_size),
                                     res_htrmodel_dict, static_cast<int>(res_htrmodel_dict_size));
  platform::lower_priority();

  std::map<std::string, std::string> request;
  int status = 0;
  int ch;
  while ((ch = getchar_unlocked()) != EOF) {
    request.clear();
    const char c = static_cast<char>(ch);
    if (isFillChar(c)) continue;
    if (c != '{') {
      answerError("Unexpected input " + jsonEscapedByte(static_cast<unsigned char>(c)));
      status = -1;
      break;
    }
    std::ungetc(ch, stdin);
    load_input_jsonrpc(&request);

    if (request.empty()) {
      answerError("Empty input");
    } else if (request.count("exit")) {
      break;
    } else if (request.count("wait") || request.count("interrupt")) {
      // accepted without effect or answer
    } else if (request.count("input")) {
      std::string text;
      float score = 0;
      recognize(model, request["input"].c_str(), &text, &score);
      char scoreText[64];
      std::snprintf(scoreText, sizeof scoreText, "%f", static_cast<double>(score));
      answer("{\"status\": \"ok\", \"result\": {\"text\": \"" + text + "\", \"score\": \"" + scoreText + "\"}}");
    } else {
      answerError("Missing input in request");
    }
  }
  delete model;
  return status;
}
