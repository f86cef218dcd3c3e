// srif - the request and response files of an SRIF file-request exchange.
//
// Offers the two paths beside the remote's outbound (`mksrifpaths`), the
// request information file (`srif_fill`) and the reading of the response
// list into the session queue (`parse_response`).  Failures are reported
// by the result (paths, request file) or by a log line (response file).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "ftn/fido_address.h"

struct config_record;
struct outbound_entry;

// Longest request or response path (the program's path limit).
constexpr std::size_t srif_path_max = 259;
// Longest response line entry (predictor and path).
constexpr std::size_t srif_line_max = 259;

// mksrifpaths - the ".srf" and ".rsp" paths of address's outbound; 1, or 0 when it has none.
int mksrifpaths(const fido_address &address, std::string &request_path,
                std::string &response_path, const config_record *config);

// srif_fill - write the request file; 1 written, 0 it could not be created or written.
int srif_fill(std::string_view request_path, std::span<const fido_address> akas,
              std::string_view requested_list, std::string_view response_path, bool secure,
              bool listed, std::string_view caller, std::string_view sysop);

// parse_response - append the files of the response list to queue for address; the queue.
outbound_entry *parse_response(outbound_entry *queue, std::string_view response_path,
                               const fido_address &address, config_record *config);
