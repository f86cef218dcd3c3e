// exec_rules - the `flag` and `exec` rules applied to a received file, and
// the expansion of exec commands.
//
// Commands go to the shell, so every value that the remote chooses (the
// name of the file it sent, its host name, its address text, its FTN
// addresses) must be unable to change what the command does: such a value
// is substituted only when it is made of letters, digits and ".-_:/@" and
// does not start with '-' (an option to the command).  A command that
// would carry a refused value is not run ("Security problem. Execution
// aborted..."); the other commands of the file still run.  Substituted
// text is never scanned for placeholders again.
#include "events/exec_rules.h"

#include <string>
#include <vector>

#include "config/config_record.h"
#include "events/external_commands.h"
#include "events/srif.h"
#include "ftn/fido_address.h"
#include "tools/file_helpers.h"
#include "tools/log.h"
#include "tools/text.h"
#include "tools/wildcard.h"

namespace {

// is_safe_char - letters, digits and the few punctuation marks of paths and addresses.
bool is_safe_char(char c)
{
    if (ascii_is_alnum(c))
        return true;
    switch (c) {
    case '.':
    case '-':
    case '_':
    case ':':
    case '/':
    case '@':
        return true;
    default:
        return false;
    }
}

// has_srif_placeholder - the command names the SRIF request file ("*S" or "*s").
bool has_srif_placeholder(std::string_view command)
{
    for (std::size_t i = 0; i + 1 < command.size(); ++i)
        if (command[i] == '*' && ascii_upper(command[i + 1]) == 'S')
            return true;
    return false;
}

// shown - a remote text made printable for the log.
std::string shown(std::string_view text)
{
    return escape_text(text, escape_control);
}

// remote_value - a substituted value and whether it passed the check.
struct remote_value {
    std::string text;
    bool safe = true;
};

// usable_address_texts - the texts of the usable remote addresses, each checked.
std::vector<remote_value> usable_address_texts(const exec_facts &remote)
{
    std::vector<remote_value> out;
    for (const fido_address &a : remote.akas) {
        std::string text = fido_address_text(a);
        bool safe = exec_value_is_safe(text);
        out.push_back({std::move(text), safe});
    }
    return out;
}

// host_value - the host name when it is safe, else the address text.
remote_value host_value(const exec_facts &remote)
{
    if (exec_value_is_safe(remote.host))
        return {std::string(remote.host), true};
    std::string ip(remote.ip);
    if (exec_value_is_safe(ip))
        return {ip, true};
    log_msg(4, "Invalid remote address (%s) received!", shown(ip).c_str());
    return {ip, false};
}

} // namespace

// exec_value_is_safe - non-empty, no leading '-', only safe characters.
bool exec_value_is_safe(std::string_view text)
{
    if (text.empty() || text.front() == '-')
        return false;
    for (char c : text)
        if (!is_safe_char(c))
            return false;
    return true;
}

// check_event_flags - flag rules act now or later; exec rules are announced.
int check_event_flags(delayed_event *&events, std::string_view path,
                      const std::list<flag_exec_rule> &rules)
{
    int matched = 0;
    for (const flag_exec_rule &rule : rules) {
        if (!wildcard_match(rule.mask, path, true))
            continue;
        const char *delayed = rule.imm ? "" : "delayed ";
        if (rule.flag) {
            log_msg(4, "got %s, %screating %s", rule.mask.c_str(), delayed, rule.flag->c_str());
            if (rule.imm)
                raise_flag_file(*rule.flag);
            else
                events = add_delayed_event(events, 'f', *rule.flag);
        } else if (rule.cmd) {
            log_msg(4, "got %s, %sstarting %s", rule.mask.c_str(), delayed, rule.cmd->c_str());
            matched = 1;
        }
    }
    return matched;
}

// expand_exec_command - one left-to-right pass over command.
exec_expansion expand_exec_command(std::string_view command, std::string_view path,
                                   const exec_facts &remote)
{
    remote_value name{std::string(path), exec_value_is_safe(path)};
    if (!name.safe) {
        log_msg(4, "Invalid filename (%s) received!", shown(path).c_str());
        name.text.assign(1, '-');  // not = "-": GCC 12 warns falsely (-Wrestrict)
    }
    std::optional<remote_value> host;  // looked up when first used
    std::optional<std::vector<remote_value>> akas;

    exec_expansion out;
    out.command.reserve(command.size() + 64);
    auto put = [&out](const remote_value &v) {
        out.command += v.text;
        if (!v.safe)
            out.refused = true;
    };
    static const remote_value none{"-", true};

    std::size_t i = 0;
    while (i < command.size()) {
        char c = command[i];
        if (c != '*' || i + 1 >= command.size()) {
            out.command += c;
            ++i;
            continue;
        }
        char key = ascii_upper(command[i + 1]);
        switch (key) {
        case 'F':
        case 'N':
            put(name);
            i += 2;
            break;
        case 'H':
            if (!host)
                host = host_value(remote);
            put(*host);
            i += 2;
            break;
        case 'L':
            out.command += remote.listed ? "1" : "0";
            i += 2;
            break;
        case 'P':
            out.command += remote.secure ? "1" : "0";
            i += 2;
            break;
        case 'A': {
            if (!akas)
                akas = usable_address_texts(remote);
            char next = i + 2 < command.size() ? command[i + 2] : '\0';
            if (ascii_is_digit(next)) {
                std::size_t d = static_cast<std::size_t>(next - '0');
                put(d < akas->size() ? (*akas)[d] : none);
                i += 3;
            } else if (next == '@' || next == '*') {
                for (std::size_t k = 0; k < akas->size(); ++k) {
                    if (k > 0)
                        out.command += ' ';
                    put((*akas)[k]);
                }
                i += 3;
            } else {
                // The character after "*A" is kept and scanned as usual.
                put(akas->empty() ? none : akas->front());
                i += 2;
            }
            break;
        }
        default:
            out.command += '*';
            ++i;
            break;
        }
    }
    return out;
}

// run_exec_command - expand, then run now or hold for the session end.
delayed_event *run_exec_command(delayed_event *events, std::string_view command,
                                std::string_view path, const exec_facts &remote, int immediate)
{
    exec_expansion x = expand_exec_command(command, path, remote);
    if (x.refused) {
        log_msg(1, "Security problem. Execution aborted...");
        return events;
    }
    if (immediate)
        run_command(x.command);
    else
        events = add_delayed_event(events, 'e', x.command);
    return events;
}

// check_exec_rules - every matching exec rule, SRIF exchanges now or at the batch end.
outbound_entry *check_exec_rules(outbound_entry *queue, std::string_view path, int run_srif_now,
                                 const exec_facts &remote, delayed_event *&events,
                                 rcvd_list &held, config_record *config)
{
    for (const flag_exec_rule &rule : config->flag_exec) {
        if (!rule.cmd || !wildcard_match(rule.mask, path, true))
            continue;
        const std::string &command = *rule.cmd;
        if (!has_srif_placeholder(command)) {
            // The batch-end pass is for the exchanges that waited; these
            // commands already ran (or were held) when the file arrived.
            if (run_srif_now != srif_held)
                events = run_exec_command(events, command, path, remote, rule.imm);
            continue;
        }
        if (run_srif_now == srif_deferred) {
            // One entry per file: the batch-end pass runs every SRIF rule of it.
            bool listed = false;
            for (const rcvd_entry &e : held)
                listed = listed || e.path == path;
            if (!listed)
                rcvd_list_add(held, path);
            continue;
        }
        std::string request_path, response_path;
        if (remote.akas.empty() ||
            !mksrifpaths(remote.akas.front(), request_path, response_path, config)) {
            log_msg(1, "mksrifpaths: error");
            continue;
        }
        std::string expanded = replace_all_nocase(command, "*S", request_path);
        if (!srif_fill(request_path, remote.akas, path, response_path, remote.secure, remote.listed,
                       remote.host, remote.sysop)) {
            log_msg(1, "srif_fill: error");
            continue;
        }
        run_exec_command(nullptr, expanded, path, remote, 1);
        remove_file(path);
        queue = parse_response(queue, response_path, remote.akas.front(), config);
        remove_file(request_path);
        remove_file(response_path);
    }
    return queue;
}
