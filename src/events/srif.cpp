// srif - request and response files of SRIF file-request exchanges.
//
// The request file tells the responder who asked and where to write its
// answer; the response list names the files to send back.  Texts that come
// from the remote (its sysop name, its host name) are written with control
// characters blanked, so a line feed in them cannot add a line of its own
// to the request file (a second "RequestList" or "ResponseList").
#include "events/srif.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/config_record.h"
#include "ftn/outbound_names.h"
#include "ftn/outbound_on_disk.h"
#include "outbound/outbound_queue.h"
#include "tools/file_helpers.h"
#include "tools/log.h"
#include "tools/text.h"

namespace {

// one_line - text with every control character turned into a blank.
std::string one_line(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (ascii_is_cntrl(c))
            c = ' ';
    return out;
}

// write_all - write every byte, retrying short writes; false on an error.
bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
struct line_freer {
    void operator()(char *p) const { std::free(p); }
};

} // namespace

// mksrifpaths - base outbound path of address plus ".srf" and ".rsp".
int mksrifpaths(const fido_address &address, std::string &request_path,
                std::string &response_path, const config_record *config)
{
    std::string base = outbound_base_on_disk(address, &config->domains, config->aso != 0);
    if (base.empty() || base.size() + 4 > srif_path_max)
        return 0;
    request_path = base + ".srf";
    response_path = base + ".rsp";
    return 1;
}

// srif_fill - the ten lines of the request file, written in one piece.
int srif_fill(std::string_view request_path, std::span<const fido_address> akas,
              std::string_view requested_list, std::string_view response_path, bool secure,
              bool listed, std::string_view caller, std::string_view sysop)
{
    std::string text = "Sysop " + one_line(sysop) + "\n";
    for (const fido_address &a : akas)
        text += "AKA " + fido_address_text(a) + "\n";
    text += "Baud 115200\n";
    text += "Time -1\n";
    text += "RequestList " + one_line(requested_list) + "\n";
    text += "ResponseList " + one_line(response_path) + "\n";
    text += std::string("RemoteStatus ") + (secure ? "PROTECTED" : "UNPROTECTED") + "\n";
    text += std::string("SystemStatus ") + (listed ? "LISTED" : "UNLISTED") + "\n";
    text += "CallerID " + one_line(caller) + "\n";
    text += "SessionType OTHER\n";

    std::string path(request_path);
    // A point's files live in the ".pnt" directory, which may not exist yet.
    make_dirs_for_file(path);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return 0;
    bool ok = write_all(fd, text);
    if (::close(fd) != 0)
        ok = false;
    return ok ? 1 : 0;
}

// parse_response - one queue entry per usable line of the response list.
outbound_entry *parse_response(outbound_entry *queue, std::string_view response_path,
                               const fido_address &address, config_record *config)
{
    std::string path(response_path);
    std::unique_ptr<std::FILE, file_closer> in(std::fopen(path.c_str(), "re"));
    if (!in) {
        log_msg(1, "parse_response: %s: %s", path.c_str(), std::strerror(errno));
        return queue;
    }
    int lines = 0;
    char *raw = nullptr;
    std::size_t cap = 0;
    ssize_t len;
    while ((len = ::getline(&raw, &cap, in.get())) >= 0) {
        std::string_view line(raw, static_cast<std::size_t>(len));
        std::size_t cut = 0;
        while (cut < line.size() && !ascii_is_space(line[cut]))
            ++cut;
        line = line.substr(0, cut);
        if (line.empty())
            continue;  // a blank line names nothing
        ++lines;
        if (line.size() > srif_line_max) {
            log_msg(2, "parse_response: entry of %zu characters too long, ignored", line.size());
            continue;
        }
        char predictor = line.front();
        std::string file(line.substr(1));
        log_msg(4, "parse_response: add file `%s' to queue", file.c_str());
        char action;
        switch (predictor) {
        case '+':
            action = 0;
            break;
        case '-':
            action = 'a';
            break;
        case '=':
            action = 'd';
            break;
        default:
            log_msg(2, "parse_response: unknown predictor `%c', ignored response file `%s'",
                    predictor, file.c_str());
            continue;
        }
        queue = queue_append(queue, file, &address, 'h', action, 0, config);
    }
    std::unique_ptr<char, line_freer> owned(raw);
    if (lines == 0)
        log_msg(3, "SRIF response file is empty");
    return queue;
}
