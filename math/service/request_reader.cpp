#include "math/service/request_reader.h"

#include <picojson.h>

#include <stdexcept>

#include "math/service/handconfig.h"
#include "platform/platform.h"

bool isFillChar(char c) { return c == 9 || c == 10 || c == 13 || c == 32; }

bool read_request_text(FILE *in, std::string *text, size_t limit) {
  text->clear();
  bool inString = false, escaped = false;
  int c;
  while ((c = fgetc(in)) != EOF) {
    if (text->size() >= limit) return false;
    *text += (char)c;
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '}') {
      break;
    }
  }
  return true;
}

bool reduce_request(HandConfig *config, const std::string &text,
                    std::map<std::string, std::string> *out) {
  picojson::value v;
  std::string err;
  try {
    picojson::parse(v, text.begin(), text.end(), &err);
  } catch (const std::overflow_error &) {
    // A number beyond double range: the JSON parser throws instead of
    // reporting an error.
    return false;
  }
  if (!err.empty() || !v.is<picojson::object>()) return false;

  const picojson::object &obj = v.get<picojson::object>();
  for (picojson::object::const_iterator it = obj.begin(); it != obj.end(); ++it) {
    const std::string &key = it->first;
    if (it->second.is<std::string>()) {
      (*out)[key] = it->second.get<std::string>();
    } else if (it->second.is<picojson::array>()) {
      const picojson::array &arr = it->second.get<picojson::array>();
      std::string joined;
      for (size_t i = 0; i < arr.size(); i++) {
        if (!arr[i].is<std::string>()) continue;
        const std::string &s = arr[i].get<std::string>();
        if (s.empty()) continue;
        if (!joined.empty()) joined += ',';
        joined += key == "symbols" ? config->getSymbolEncoding(s) : s;
      }
      (*out)[key] = joined;
    }
  }
  return true;
}

void load_input_jsonrpc(HandConfig *config, std::map<std::string, std::string> *out) {
  std::string text;
  if (!read_request_text(stdin, &text) || !reduce_request(config, text, out)) {
    fprintf(stdout, "{\"status\": \"error\", \"errors\": [\"Error processing input request\"]}\n");
    platform::exit_now(-1);
  }
}
