// zorvihand: reads JSON requests on standard input and answers each with one
// JSON line on standard output; recognitions run in a thread of their own so
// that an "interrupt" request can stop them.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "math/parser/meparser.h"
#include "math/sample/sample.h"
#include "math/sample/sample_offline.h"
#include "math/sample/sample_online.h"
#include "math/service/handconfig_off_printed.h"
#include "math/service/handconfig_online.h"
#include "math/service/request_reader.h"
#include "platform/platform.h"

namespace {

platform::Mutex *recognition_mutex = nullptr;
bool recognition_running = false;

// One recognition handed over to its thread; the thread deletes the sample
// and the record when it has answered.
struct RecognitionJob {
  meParser *parser;
  HandConfig *config;
  Sample *sample;
};

void answer_error(const char *message) {
  fprintf(stdout, "{\"status\": \"error\", \"errors\": [\"%s\"]}\n", message);
  fflush(stdout);
}

// The answer of a recognition that found nothing: also that of a request
// whose sample or recognition the memory cannot hold.
std::string no_expression() { return meParser::answer_text(meParser::Outcome()); }

unsigned run_recognition(void *arg) {
  RecognitionJob *job = static_cast<RecognitionJob *>(arg);
  std::string answer;
  try {
    job->parser->parse_me(job->config, job->sample, &answer);
  } catch (const std::bad_alloc &) {
    answer = no_expression();
  }
  fprintf(stdout, "%s\n", answer.c_str());
  fflush(stdout);
  delete job->sample;
  delete job;
  platform::mutex_lock(recognition_mutex);
  recognition_running = false;
  platform::mutex_unlock(recognition_mutex);
  return 0;
}

} // namespace

unsigned launch_recognition_online(void *job) { return run_recognition(job); }
unsigned launch_recognition_offline(void *job) { return run_recognition(job); }

void mysleep(unsigned ms) { platform::sleep_ms(ms); }
void lock_mutex() { platform::mutex_lock(recognition_mutex); }
void unlock_mutex() { platform::mutex_unlock(recognition_mutex); }

namespace {

// Reads the text as atoi does (leading white space, optional sign, digits),
// clamped to [0, INT_MAX]: a negative value waits 0 ms.
unsigned wait_ms(const std::string &text) {
  size_t i = 0;
  while (i < text.size() && isspace((unsigned char)text[i])) i++;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) value = INT_MAX;
  }
  return negative ? 0u : (unsigned)value;
}

// "Unexpected input %c" with the byte escaped so that the line stays JSON.
void answer_unexpected(int c) {
  char shown[8];
  if (c == '"' || c == '\\')
    snprintf(shown, sizeof shown, "\\%c", c);
  else if (c >= 0x20 && c < 0x7f)
    snprintf(shown, sizeof shown, "%c", c);
  else
    snprintf(shown, sizeof shown, "\\u%04x", c);
  fprintf(stdout, "{\"status\": \"error\", \"errors\": [\"Unexpected input %s\"]}\n", shown);
  fflush(stdout);
}

bool has(const std::map<std::string, std::string> &m, const char *key) {
  return m.find(key) != m.end();
}

// Waits until no recognition runs and marks one as running.
void take_turn() {
  for (;;) {
    bool taken = false;
    platform::mutex_lock(recognition_mutex);
    if (!recognition_running) {
      recognition_running = true;
      taken = true;
    }
    platform::mutex_unlock(recognition_mutex);
    if (taken) break;
    platform::sleep_ms(50);
  }
}

// Waits for the turn, then starts the recognition thread on the job.
void hand_over(RecognitionJob *job, platform::ThreadEntry entry) {
  take_turn();
  if (!platform::thread_start_detached(entry, job)) {
    answer_error("Internal: cannot process recognition");
    platform::exit_now(-1);
  }
}

// A sample the memory cannot hold is answered like a recognition that found
// nothing, in its turn after the recognition that may still run.
void answer_unbuilt_sample() {
  take_turn();
  fprintf(stdout, "%s\n", no_expression().c_str());
  fflush(stdout);
  platform::mutex_lock(recognition_mutex);
  recognition_running = false;
  platform::mutex_unlock(recognition_mutex);
}

// Builds the request's sample (build), applies the request's restrictions
// and hands it over; a sample the memory cannot hold is answered at once.
template <typename Build>
void start(meParser *parser, HandConfig *config, std::map<std::string, std::string> &request,
           Build build, platform::ThreadEntry entry) {
  Sample *sample = nullptr;
  RecognitionJob *job = nullptr;
  try {
    sample = build();
    if (has(request, "symbols")) sample->set_symbols_info(request["symbols"].c_str());
    if (has(request, "structure")) sample->set_structure_info(request["structure"].c_str());
    if (has(request, "grammar")) sample->set_grammar(request["grammar"].c_str());
    job = new RecognitionJob{parser, config, sample};
  } catch (const std::bad_alloc &) {
    delete sample;
    answer_unbuilt_sample();
    return;
  }
  hand_over(job, entry);
}

void start_online(meParser *parser, HandConfig *config,
                  std::map<std::string, std::string> &request) {
  start(parser, config, request, [&request]() {
    std::unique_ptr<SampleOnline> sample(new SampleOnline(request["input"].c_str()));
    if (has(request, "render")) sample->save_img(request["render"].c_str());
    if (has(request, "outinkml")) sample->set_out_inkml(request["outinkml"].c_str());
    return sample.release();
  }, launch_recognition_online);
}

void start_offline(meParser *parser, HandConfig *config,
                   std::map<std::string, std::string> &request) {
  start(parser, config, request, [&request]() { return new SampleOffline(request["input"].c_str()); },
        launch_recognition_offline);
}

// Waits until no recognition runs; the mutex stays taken so none starts.
void wait_idle() {
  for (;;) {
    platform::mutex_lock(recognition_mutex);
    if (!recognition_running) return;
    platform::mutex_unlock(recognition_mutex);
    platform::sleep_ms(50);
  }
}

} // namespace

int main() {
#if defined(ZORVI_FAULT_MUTEX)
  platform::fail_mutex_create(true);
#endif
#if defined(ZORVI_FAULT_THREAD)
  platform::fail_thread_start(true);
#endif

  meParser parser;
  HandConfigOnline online;
  HandConfigOffPrinted printed;
  online.runResources();
  printed.loadSharedResources(&online);

  recognition_mutex = platform::mutex_create();
  if (!recognition_mutex) {
    answer_error("Internal: win32 mutex");
    platform::exit_now(-1);
  }
  platform::lower_priority();

  std::map<std::string, std::string> request;
  for (;;) {
    int c = fgetc(stdin);
    if (c == EOF) break;
    request.clear();
    if (isFillChar((char)c)) continue;
    if (c != '{') {
      answer_unexpected(c);
      platform::exit_now(-1);
    }
    ungetc(c, stdin);
    load_input_jsonrpc(&online, &request);

    if (request.empty()) {
      answer_error("Empty input");
    } else if (has(request, "exit")) {
      break;
    } else if (has(request, "crash")) {
      fflush(stdout);
      abort();
    } else if (has(request, "wait")) {
      platform::sleep_ms(wait_ms(request["wait"]));
    } else if (has(request, "interrupt")) {
      platform::mutex_lock(recognition_mutex);
      if (recognition_running) parser.interrupt();
      platform::mutex_unlock(recognition_mutex);
    } else if (has(request, "input")) {
      if (!has(request, "input-type"))
        start_online(&parser, &online, request);
      else if (request["input-type"] == "image/png;base64")
        start_offline(&parser, &printed, request);
      else
        answer_error("Unexpected input type");
    } else {
      answer_error("Missing input in request");
    }
  }

  wait_idle();
  return 0;
}
