// ftn_keywords - the configuration keywords that declare the own addresses
// (`address`) and the domains (`domain`).
//
// Offers the two handlers for the keyword table.  Each is called as
// handler(row, argc, argv) with the words after the keyword, returns 1
// when the line was taken and 0 when it failed; a failure has already been
// reported through config_error.  They fill the record being read
// (config_work): its own-address array and its domain list.
#pragma once

struct keyword_row;

// kw_address - the `address` keyword: one or more own addresses, each at least 4D.
int kw_address(const keyword_row *row, int argc, char **argv);
// kw_domain - the `domain` keyword: name path zone [root] or name alias-for other.
int kw_domain(const keyword_row *row, int argc, char **argv);
