// wildcard - the mask matcher behind every file and address mask, and the
// FTN file-name classes built on it.
//
// Offers `wildcard_match` ('?', '*', sets with ranges and "[!", '\' quoting;
// with nocase only ASCII letters fold, and sets never fold) and the tests
// for packet, request, ticket and arcmail names.  Pure functions; a match
// costs at most mask length times text length, however many '*' it has.
#pragma once

#include <string_view>

// wildcard_match - 1 when the whole text matches mask, else 0.
int wildcard_match(std::string_view mask, std::string_view text, bool nocase);

// is_packet_name - "*.pkt".
int is_packet_name(std::string_view name);
// is_request_name - "*.req".
int is_request_name(std::string_view name);
// is_tic_name - "*.?ic".
int is_tic_name(std::string_view name);
// is_arcmail_name - "*.su?" ... "*.sa?".
int is_arcmail_name(std::string_view name);
