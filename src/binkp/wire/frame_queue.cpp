// frame_queue - command frames built, enciphered and queued.
//
// A command frame is a block whose header has bit 15 set: the command
// number, then the argument texts.  The Perl layer sees every command
// before it is built (and may change it); M_PWD is never logged.
#include "binkp/wire/frame_queue.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "binkp/wire/frames.h"
#include "binkp/wire/wire_buffer.h"
#include "perlhooks/perl_hooks.h"
#include "tools/log.h"

const std::array<const char *, binkp_command_count> binkp_command_names = {
    "NUL", "ADR", "PWD", "FILE", "OK", "EOB", "GOT", "ERR", "BSY", "GET", "SKIP",
};

// command_name - the log name of a command number, "?" outside the table.
const char *command_name(int command)
{
    return command >= 0 && command < binkp_command_count ? binkp_command_names[command] : "?";
}

// queue_msg - build, encipher when CRYPT is on, and append one command frame.
void queue_msg(session_state &s, int command, std::string_view text1, std::string_view text2)
{
    {
        int hook_command = command;
        std::string hook1(text1), hook2(text2);
        perl_on_send(&s, hook_command, hook1, hook2);
    }
    std::size_t body = 1 + text1.size() + text2.size();
    queued_frame f;
    f.command = command;
    f.frame.resize(body + frame_header_len);
    put_u16_be(f.frame, static_cast<unsigned>((body & frame_length_mask) | frame_command_bit));
    f.frame[2] = static_cast<uint8_t>(command);
    if (!text1.empty())
        std::memcpy(f.frame.data() + 3, text1.data(), text1.size());
    if (!text2.empty())
        std::memcpy(f.frame.data() + 3 + text1.size(), text2.data(), text2.size());
    f.length = static_cast<int>(body + frame_header_len);
    if (s.crypt == crypt_active)
        traffic_encrypt(f.frame.data(), f.frame.size(), s.out_keys);
    s.frames_bytes += f.frame.size();
    s.frames.push_back(std::move(f));
    s.batch_msgs++;
    if (command == M_PWD)
        log_msg(5, "send message %s (not shown)", command_name(command));
    else
        log_msg(5, "send message %s %s%s", command_name(command),
                std::string(text1).c_str(), std::string(text2).c_str());
}

// queue_msgf - format into a bounded text and queue it.
void queue_msgf(session_state &s, int command, const char *format, ...)
{
    char buf[queue_msgf_max + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    queue_msg(s, command, buf, {});
}
