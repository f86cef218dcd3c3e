// try_file - the ".try" file: good sessions and failures since the last
// good one, and the text of the last event, for calls this daemon places.
//
// Layout (binary): good sessions (16-bit little-endian), failures (16-bit
// little-endian), one byte comment length modulo 256, the whole comment.
// Offers: reading and writing the file, recording a failure (which puts
// the node on hold when `try` failures are reached) or a success, and
// removing it.  With `try` 0 nothing is recorded.  An unreadable or short
// file reads as 0/0; an unwritable one records nothing, silently.
#pragma once

#include <cstdint>
#include <string_view>

#include "ftn/fido_address.h"
#include "outbound/failure_classes.h"

struct config_record;

// try_file_read - the two counts; both 0 when the file is missing or shorter than four bytes.
void try_file_read(const fido_address &address, unsigned &good, unsigned &failures,
                   config_record *config);
// try_file_write - write the counts (low 16 bits) and the comment.
void try_file_write(const fido_address &address, unsigned good, unsigned failures,
                    std::string_view comment, config_record *config);
// try_record_failure - one failed call or session of the given class (BAD_CALL..BAD_AUTH).
void try_record_failure(const fido_address &address, std::string_view error_text,
                        int failure_class, config_record *config);
// try_record_success - one good session with its comment ("CONNECT/BND" after a good call).
void try_record_success(const fido_address &address, std::string_view comment,
                        config_record *config);
// try_file_delete - remove the try file when try accounting is on.
void try_file_delete(const fido_address &address, config_record *config);
