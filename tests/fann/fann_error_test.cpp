/*
 * Follows an error report from the call that raises it to the record, the log stream and the
 * functions that read or clear it. A record keeps a code, a message buffer and a stream. Without a
 * record, a report goes to a default stream shared by the whole process, so a test that redirects
 * it has to restore it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "math/fann/fann.h"

namespace {

std::string read_all(FILE *f) {
  // Moves back to the start and also makes the switch from writing to reading legal for a stream
  // used both ways.
  rewind(f);
  std::string s;
  int c;
  while ((c = fgetc(f)) != EOF) s += static_cast<char>(c);
  return s;
}

TEST(FannError, ReportIsRecordedAndPrintedOnTheRecordsStream) {
  struct fann_error header;
  fann_init_error_data(&header);
  FILE *log = tmpfile();
  fann_set_error_log(&header, log);
  fann_error(&header, FANN_E_READ_CONFIG, "learning_rate", "resource");
  // Kept to show that the second report writes into the same buffer, so a pointer to the first
  // message does not preserve its text.
  char *first_buffer = header.error_string;
  fann_error(&header, FANN_E_INDEX_OUT_OF_BOUND, 7);
  EXPECT_EQ(header.error_string, first_buffer) << "the buffer is reused";
  EXPECT_EQ(fann_get_errno(&header), 17u);
  EXPECT_STREQ(header.error_string, "Index 7 is out of bound.\n");
  // The record holds just the latest error, but the stream keeps both in the order they were
  // raised.
  EXPECT_EQ(read_all(log),
            "FANN Error 4: Error reading \"learning_rate\" from configuration file \"resource\".\n"
            "FANN Error 17: Index 7 is out of bound.\n");
  fclose(log);

  // Ownership of the buffer passes to the caller, who has to free it. The record is reset by the
  // same call, so asking again yields null.
  char *taken = fann_get_errstr(&header);
  EXPECT_STREQ(taken, "Index 7 is out of bound.\n");
  free(taken);
  EXPECT_EQ(fann_get_errno(&header), 0u);
  EXPECT_EQ(fann_get_errstr(&header), nullptr);
}

TEST(FannError, NullLogRecordsWithoutPrinting) {
  struct fann_error header;
  fann_init_error_data(&header);
  fann_set_error_log(&header, nullptr);
  testing::internal::CaptureStderr();
  fann_error(&header, FANN_E_INPUT_NO_MATCH, 3, 4);
  // Capturing stderr shows that a null log means silence and not a fall back to the default
  // stream.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_STREQ(header.error_string,
               "The number of input neurons in the ann (3) and data (4) don't match\n");
  fann_reset_errstr(&header);
  EXPECT_EQ(header.error_string, nullptr);
}

TEST(FannError, PrintErrorNeedsACodeAndAMessage) {
  struct fann_error header;
  fann_init_error_data(&header);
  fann_set_error_log(&header, nullptr);
  fann_error(&header, FANN_E_ALLOCATE);
  testing::internal::CaptureStderr();
  fann_print_error(&header);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "FANN Error 11: Unable to allocate memory.\n");
  // Clearing the code leaves the message in place, so the second print tests that a message alone
  // is not enough.
  fann_reset_errno(&header);
  testing::internal::CaptureStderr();
  fann_print_error(&header);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  fann_reset_errstr(&header);
}

TEST(FannError, ReportWithoutRecordGoesToTheDefaultStreamAndLongMessagesAreCut) {
  std::string long_name(300, 'n');
  FILE *log = tmpfile();
  fann_set_error_log(nullptr, log);
  fann_error(nullptr, FANN_E_OPEN_CONFIG_READ, long_name.c_str());
  // The default stream has to be restored before the file is closed, otherwise later reports would
  // be written to a closed stream.
  fann_set_error_log(nullptr, FANN_ERRORLOG_STDERR);
  std::string printed = read_all(log);
  fclose(log);
  EXPECT_EQ(printed.rfind("FANN Error 1: Unable to open configuration file \"nnn", 0), 0u);
  // The prefix is printed in full while the message is cut to 127 characters, which loses the
  // closing quote and the line end of this 300-letter name.
  EXPECT_EQ(printed.size(), std::string("FANN Error 1: ").size() + 127);
}

}  // namespace
