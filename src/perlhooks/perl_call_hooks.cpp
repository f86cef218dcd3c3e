// perl_call_hooks - the hooks around outgoing calls and failure records.
//
// on_call may veto a call or change the host list, the proxy and the SOCKS
// server it uses; it sees the traffic waiting for the node.  on_error is
// told of every failure that is recorded.  The proxy texts may carry
// credentials: they are handed to the script (the sysop's own code) but
// never logged here.  A sub that dies is reported and the call goes on as
// configured.
#include <array>
#include <string>

#include "config/config_record.h"
#include "ftn/fido_address.h"
#include "ftn/node_table.h"
#include "outbound/outbound_queue.h"
#include "outbound/outbound_scan.h"
#include "outbound/queue_order.h"
#include "perlhooks/perl_layer.h"
#include "tools/log.h"

#include "perlhooks/perl_embed.h"

namespace {

// read_back_text - replace the caller's text by the script's when it is defined and differs.
void read_back_text(const char *name, std::string &caller_text) {
    std::optional<std::string> value = perl_scalar_text(name);
    if (value && *value != caller_text)
        caller_text = std::move(*value);
}

} // namespace

// perl_on_call - before a call: 0 aborts it; the script may change hosts, proxy and socks.
int perl_on_call(node_record *node, config_record *config, std::string &hosts, std::string &proxy,
                 std::string &socks) {
    if (!perl_hook_enabled(config, hook_on_call))
        return 1;
    PerlInterpreter *interp = perl_interp_of(config);
    perl_enter(interp);
    log_msg(7, "perl_on_call(), perl=%p", static_cast<void *>(interp));
    hook_scope scope;

    const std::array<fido_address, 1> target = {node->addr};
    outbound_queue traffic = queue_scan_addresses(nullptr, target, 1, config);
    uint64_t mail = 0, files = 0;
    queue_totals(traffic, mail, files);
    queue_free(traffic, config);
    perl_set_iv("traf_mail", static_cast<IV>(mail), true);
    perl_set_iv("traf_file", static_cast<IV>(files), true);
    std::string addr = fido_address_text(node->addr, false);
    perl_set_pv("addr", std::string_view(addr), true);
    perl_set_pv("hosts", std::string_view(hosts), false);
    perl_set_pv("proxy", std::string_view(proxy), false);
    perl_set_pv("socks", std::string_view(socks), false);

    hook_outcome outcome = perl_call_hook(hook_on_call, true);
    int result = outcome.defined ? static_cast<int>(outcome.integer) : 1;
    if (!outcome.died && outcome.defined && result != 0) {
        read_back_text("hosts", hosts);
        read_back_text("proxy", proxy);
        read_back_text("socks", socks);
    }
    log_msg(7, "perl_on_call() end");
    return result;
}

// perl_on_error - tell the script of a recorded failure; its value is not used.
int perl_on_error(config_record *config, const fido_address *address, const char *error_text,
                  int failure_class) {
    if (!perl_hook_enabled(config, hook_on_error))
        return 1;
    PerlInterpreter *interp = perl_interp_of(config);
    perl_enter(interp);
    log_msg(7, "perl_on_error(), perl=%p", static_cast<void *>(interp));
    hook_scope scope;
    std::string addr = address ? fido_address_text(*address, false) : std::string();
    perl_set_pv("addr", std::string_view(addr), true);
    perl_set_pv("error", error_text ? std::optional<std::string_view>(error_text) : std::nullopt,
                true);
    perl_set_iv("where", failure_class, true);
    hook_outcome outcome = perl_call_hook(hook_on_error, true);
    int result = !outcome.died && outcome.defined ? static_cast<int>(outcome.integer) : 1;
    log_msg(7, "perl_on_error() end");
    return result;
}
