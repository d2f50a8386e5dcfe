// Reader of one JSON request object from a byte stream, reduced to a map from
// key to text.
#ifndef ZORVI_REQUEST_READER_H
#define ZORVI_REQUEST_READER_H

#include <cstdio>
#include <map>
#include <string>

class HandConfig;

// White space between requests: tab, line feed, carriage return, space.
bool isFillChar(char c);

// Reads bytes from in up to and including the first '}' outside a JSON
// string, or to the end of input, into *text (replacing it). Nothing after
// that '}' is read. False, with the reading stopped, when the request grows
// beyond kMaxRequestBytes: a host that never closes its object cannot make
// the worker grow without bound.
const size_t kMaxRequestBytes = size_t(64) << 20;
bool read_request_text(FILE *in, std::string *text, size_t limit = kMaxRequestBytes);

// Arrays and objects may nest this deep below the request object (the JSON
// reader's own limit for arrays); a deeper request is refused like malformed
// JSON instead of being recursed into.
const size_t kMaxRequestNesting = 100;
// The keys the worker reads. A member of any other key only tells a request
// without a command ("Missing input in request") from an empty one, so the
// reduced request keeps such members while it holds fewer than
// kMaxRequestMembers entries; later ones are checked as JSON and not kept
// (millions of short members would otherwise cost a map node each).
bool isRequestKey(const std::string &key);
const size_t kMaxRequestMembers = 1000;

// Parses one request text and adds its members to *out: strings as they are,
// arrays as their non-empty string elements joined by commas (the elements of
// "symbols" translated through the configuration's encodings), other members
// dropped. False when the text is not one JSON object or nests deeper than
// kMaxRequestNesting.
bool reduce_request(HandConfig *config, const std::string &text,
                    std::map<std::string, std::string> *out);

// Both at once, as the worker reads: the request is reduced while its bytes
// are framed from in, so its text is never held whole. False as for either.
bool read_request(FILE *in, HandConfig *config, std::map<std::string, std::string> *out,
                  size_t limit = kMaxRequestBytes);

// Reads one request from standard input, starting at its '{'. A malformed or
// refused request, and a request the memory cannot hold, writes the error
// answer and ends the process with status -1.
void load_input_jsonrpc(HandConfig *config, std::map<std::string, std::string> *out);

#endif
