// A stand-in worker for the evaluation tests: answers by the number of
// strokes of the ink, line by line. 1 stroke: x; 2: x+1; 3: no expression;
// 4: runs until an interrupt arrives; 5 or more: ends without an answer.
// A printed-image request is answered x.
#include <cstdio>
#include <iostream>
#include <string>

namespace {

void answer(const char *text) {
  printf("%s\n", text);
  fflush(stdout);
}

int strokes(const std::string &request) {
  int n = 0;
  for (size_t p = request.find("[["); p != std::string::npos; p = request.find("[[", p + 1))
    n++;
  return n - 1;
}

} // namespace

int main() {
  std::string line;
  bool running = false;
  while (std::getline(std::cin, line)) {
    if (line.find("\"interrupt\"") != std::string::npos) {
      if (running)
        answer("{\"status\": \"error\", \"errors\": [\"Recognition interrupted\"]}");
      running = false;
      continue;
    }
    if (line.find("\"input\"") == std::string::npos) {
      answer("{\"status\": \"error\", \"errors\": [\"Empty input\"]}");
      continue;
    }
    if (line.find("\"image/png;base64\"") != std::string::npos) {
      answer("{\"status\": \"ok\", \"result\": {\"mathml\": \"<math><mi>x</mi></math>\", "
             "\"score\": 0.8}}");
      continue;
    }
    switch (strokes(line)) {
    case 1:
      answer("{\"status\": \"ok\", \"result\": {\"mathml\": \"<math><mi "
             "mathvariant=\\\"normal\\\">x</mi></math>\", \"score\": 0.9}}");
      break;
    case 2:
      answer("{\"status\": \"warning\", \"warnings\": [\"Incomplete math expression\"], "
             "\"result\": {\"mathml\": \"<math><mi>x</mi><mo>+</mo><mn>1</mn></math>\", "
             "\"score\": 0.5, \"info\": \"editor\"}}");
      break;
    case 3:
      answer("{\"status\": \"error\", \"errors\": [\"Could not recognize any expression\"]}");
      break;
    case 4:
      running = true;
      break;
    default:
      return 3;
    }
  }
  return 0;
}
