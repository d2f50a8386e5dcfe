// Network text ("FANN_FLO_2.1") reading and writing.
#ifndef ZORVI_FANN_IO_H
#define ZORVI_FANN_IO_H

#include <cstdio>
#include <istream>

#include "math/fann/fann.h"

// Builds a network from a NUL-terminated network text (the text itself, not a
// file name); null after a message.
struct fann *fann_create_from_file(const char *configuration_text);
// The string-stream reader behind fann_create_from_file.
struct fann *fann_create_from_res(std::istream &is);
// Reader for an open file; the name is used in messages.
struct fann *fann_create_from_fd(FILE *conf, const char *configuration_file);
struct fann *fann_create_from_fd_1_1(FILE *conf, const char *configuration_file);

// Writers: 0 (fixed: the decimal point) or -1.
int fann_save(struct fann *ann, const char *configuration_file);
int fann_save_to_fixed(struct fann *ann, const char *configuration_file);
int fann_save_internal(struct fann *ann, const char *configuration_file, unsigned save_as_fixed);
int fann_save_internal_fd(struct fann *ann, FILE *conf, const char *configuration_file,
                          unsigned save_as_fixed);

#endif
