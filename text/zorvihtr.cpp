// zorvihtr: recognizes one handwritten text line per JSON request on
// standard input and answers the text and a score on standard output.
#include "platform/platform.h"
#include "platform/resource.h"
#include "text/htr_sample.h"
#include "text/mxnet_model.h"

#include <picojson.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

ZORVI_RESOURCE(htrmodel_json);
ZORVI_RESOURCE(htrmodel_params);
ZORVI_RESOURCE(htrmodel_dict);

// A request object may hold this many bytes; a host that never closes its
// object cannot make the worker grow without bound.
const size_t kMaxRequestBytes = size_t(64) << 20;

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

} // namespace

// Reads one request object (its opening brace pushed back by the caller) and
// adds its string and array members to the map. A request that does not
// parse as an object, or that grows beyond kMaxRequestBytes, is answered
// here and ends the process.
void load_input_jsonrpc(std::map<std::string, std::string> *request) {
  std::string text;
  bool inString = false, escaped = false, tooLong = false;
  int ch;
  while ((ch = getchar_unlocked()) != EOF) {
    if (text.size() >= kMaxRequestBytes) {
      tooLong = true;
      break;
    }
    const char c = static_cast<char>(ch);
    text.push_back(c);
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '}') {
      break;
    }
  }

  picojson::value value;
  std::string err;
  try {
    if (!tooLong) picojson::parse(value, text.begin(), text.end(), &err);
  } catch (const std::overflow_error &) {
    err = "number out of range"; // the parser throws for numbers beyond double range
  }
  if (tooLong || !err.empty() || !value.is<picojson::object>()) {
    answerError("Error processing input request");
    platform::exit_now(-1);
  }
  for (const auto &member : value.get<picojson::object>()) {
    const picojson::value &v = member.second;
    if (v.is<std::string>()) {
      (*request)[member.first] = v.get<std::string>();
    } else if (v.is<picojson::array>()) {
      std::string joined;
      for (const picojson::value &e : v.get<picojson::array>()) {
        if (!e.is<std::string>() || e.get<std::string>().empty()) continue;
        if (!joined.empty()) joined.push_back(',');
        joined += e.get<std::string>();
      }
      (*request)[member.first] = joined;
    }
  }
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
      HTRsample *sample = new HTRsample(request["input"].c_str());
      std::string text;
      float score = 0;
      model->classify(sample, &text, &score);
      char scoreText[64];
      std::snprintf(scoreText, sizeof scoreText, "%f", static_cast<double>(score));
      answer("{\"status\": \"ok\", \"result\": {\"text\": \"" + text + "\", \"score\": \"" + scoreText + "\"}}");
      delete sample;
    } else {
      answerError("Missing input in request");
    }
  }
  delete model;
  return status;
}
