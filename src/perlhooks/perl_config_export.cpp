// perl_config_export - the loaded configuration as variables of the script.
//
// Before a hook script runs, its interpreter gets the configuration it
// belongs to: %config (scalar settings and the perl-var pairs), %domain,
// @addr, @listen, @ftrans, @overwrite, @skip, %share and %node.  Every text
// and number is read-only, so are the references of %domain, @listen,
// %share and %node; the nine containers stay writable.  Nothing refreshes
// them: a reload builds a new interpreter with a new export.  The node
// passwords are handed over because the script is the sysop's own code;
// they are never written to the log.  Nothing here fails.
#include <string>

#include "config/config_record.h"
#include "ftn/domain.h"
#include "ftn/fido_address.h"
#include "ftn/node_table.h"
#include "perlhooks/perl_layer.h"
#include "tools/log.h"

#include "perlhooks/perl_embed.h"

namespace {

using opt_text = std::optional<std::string_view>;

// text - an always present text as an optional view.
opt_text text(const std::string &s) {
    return std::string_view(s);
}

// maybe_text - an optional text as an optional view.
opt_text maybe_text(const std::optional<std::string> &s) {
    return s ? opt_text(std::string_view(*s)) : std::nullopt;
}

// address_sv - a new read-only address text.
SV *address_sv(const fido_address &a) {
    std::string t = fido_address_text(a, false);
    return perl_new_ro_pv(std::string_view(t));
}

// ro_ref - a read-only reference owning the container.
SV *ro_ref(SV *container) {
    SV *ref = newRV_noinc(container);
    SvREADONLY_on(ref);
    return ref;
}

// rw_ref - a writable reference owning the container.
SV *rw_ref(SV *container) {
    return newRV_noinc(container);
}

// as_sv - a hash or array as a plain value pointer.
template <class T> SV *as_sv(T *container) {
    return reinterpret_cast<SV *>(container);
}

// export_config_hash - %config: the thirty fixed keys, then the perl-var pairs.
void export_config_hash(const config_record &c) {
    HV *hv = perl_fresh_hash("config");
    auto put_text = [hv](const char *key, opt_text value) {
        perl_hv_store(hv, key, perl_new_ro_pv(value));
    };
    auto put_number = [hv](const char *key, IV value) {
        perl_hv_store(hv, key, perl_new_ro_iv(value));
    };
    put_text("log", text(c.log));
    put_number("loglevel", c.loglevel);
    put_number("conlog", c.conlog);
    put_number("tzoff", c.tzoff);
    put_text("sysname", text(c.sysname));
    put_text("sysop", text(c.sysop));
    put_text("location", text(c.location));
    put_text("nodeinfo", text(c.nodeinfo));
    put_text("bindaddr", text(c.bindaddr));
    put_text("iport", text(c.iport));
    put_text("oport", text(c.oport));
    put_number("maxservers", c.maxservers);
    put_number("maxclients", c.maxclients);
    put_number("oblksize", c.oblksize);
    put_text("inbound", text(c.inbound));
    put_text("inbound_nonsecure", text(c.inbound_nonsecure));
    put_number("inboundcase", c.inboundcase);
    put_text("temp_inbound", text(c.temp_inbound));
    put_number("minfree", c.minfree);
    put_number("minfree_nonsecure", c.minfree_nonsecure);
    put_number("hold", c.hold);
    put_number("hold_skipped", c.hold_skipped);
    put_number("backresolv", c.backresolv);
    put_number("send_if_pwd", c.send_if_pwd);
    put_text("filebox", text(c.filebox));
    put_text("brakebox", text(c.brakebox));
    put_text("root_domain", text(c.root_domain));
    if (c.check_pkthdr_class != 0)
        put_number("check_pkthdr", c.check_pkthdr_class);
    put_text("pkthdr_badext", maybe_text(c.check_pkthdr_ext));
    put_number("zminsize", c.zminsize);
    for (const auto &pair : c.perl_vars)
        put_text(pair.name.c_str(), text(pair.value));
}

// export_domains - %domain: one hash per domain line; an alias shows its target's outbound.
void export_domains(const config_record &c) {
    HV *hv = perl_fresh_hash("domain");
    for (const auto &entry : c.domains.entries) {
        const domain_entry *base = domain_base_entry(entry.get());
        if (!base)
            base = entry.get();
        HV *d = newHV();
        perl_hv_store(d, "path", perl_new_ro_pv(text(base->path)));
        perl_hv_store(d, "dir", perl_new_ro_pv(text(base->dir)));
        if (base->defzone != 0)
            perl_hv_store(d, "defzone", perl_new_ro_iv(base->defzone));
        if (entry->root_domain)
            perl_hv_store(d, "root_domain", perl_new_ro_pv(maybe_text(entry->root_domain)));
        perl_hv_store(hv, entry->name, ro_ref(as_sv(d)));
    }
}

// export_lists - @addr, @listen, @ftrans, @overwrite and @skip, each with its trace.
void export_lists(const config_record &c) {
    AV *addr = perl_fresh_array("addr");
    for (const auto &a : c.akas)
        av_push(addr, address_sv(a));
    log_msg(9, "perl_setup(): @addr done");

    AV *listen = perl_fresh_array("listen");
    for (const auto &entry : c.listen) {
        HV *h = newHV();
        perl_hv_store(h, "port", perl_new_ro_pv(text(entry.port)));
        perl_hv_store(h, "addr", perl_new_ro_pv(entry.addr.empty() ? opt_text("*") : text(entry.addr)));
        av_push(listen, ro_ref(as_sv(h)));
    }
    log_msg(9, "perl_setup(): @listen done");

    AV *ftrans = perl_fresh_array("ftrans");
    for (const auto &pair : c.ftrans) {
        HV *h = newHV();
        perl_hv_store(h, "from", perl_new_ro_pv(text(pair.from)));
        perl_hv_store(h, "to", perl_new_ro_pv(text(pair.to)));
        av_push(ftrans, rw_ref(as_sv(h)));
    }
    log_msg(9, "perl_setup(): @ftrans done");

    AV *overwrite = perl_fresh_array("overwrite");
    for (const auto &entry : c.overwrite)
        av_push(overwrite, perl_new_ro_pv(text(entry.mask)));
    log_msg(9, "perl_setup(): @overwrite done");

    AV *skip = perl_fresh_array("skip");
    for (const auto &rule : c.skip) {
        HV *h = newHV();
        perl_hv_store(h, "mask", perl_new_ro_pv(text(rule.mask)));
        perl_hv_store(h, "type", perl_new_ro_iv(rule.type));
        perl_hv_store(h, "size", perl_new_ro_iv(static_cast<IV>(rule.size)));
        perl_hv_store(h, "destr", perl_new_ro_iv(rule.destr ? 1 : 0));
        av_push(skip, rw_ref(as_sv(h)));
    }
    log_msg(9, "perl_setup(): @skip done");
}

// export_shares - %share: the shared address and its members.
void export_shares(const config_record &c) {
    HV *hv = perl_fresh_hash("share");
    for (const auto &entry : c.share) {
        AV *members = newAV();
        for (const auto &member : entry.members)
            av_push(members, address_sv(member.aka));
        perl_hv_store(hv, fido_address_text(entry.shared, false), ro_ref(as_sv(members)));
    }
}

} // namespace

// perl_export_node - one entry of %node; returns 0 so that the walk visits every node.
int perl_export_node(const node_record *node, HV *nodes) {
    HV *h = newHV();
    perl_hv_store(h, "hosts", perl_new_ro_pv(maybe_text(node->hosts)));
    perl_hv_store(h, "pwd", perl_new_ro_pv(text(node->pwd)));
    perl_hv_store(h, "pkt_pwd", perl_new_ro_pv(node->packet_password()));
    perl_hv_store(h, "out_pwd", perl_new_ro_pv(node->outgoing_password()));
    perl_hv_store(h, "ibox", perl_new_ro_pv(maybe_text(node->ibox)));
    perl_hv_store(h, "obox", perl_new_ro_pv(maybe_text(node->obox)));
    perl_hv_store(h, "obox_flvr", perl_new_ro_char(node->obox_flvr));
    const std::pair<const char *, int32_t> options[] = {
        {"NR", node->NR}, {"ND", node->ND}, {"MD", node->MD},
        {"HC", node->HC}, {"IP", node->IP}, {"NP", node->NP},
    };
    for (const auto &[key, value] : options)
        if (value != 0)
            perl_hv_store(h, key, perl_new_ro_iv(value));
    perl_hv_store(nodes, fido_address_text(node->addr, false), ro_ref(as_sv(h)));
    return 0;
}

// perl_setup - export the configuration into the interpreter's variables.
void perl_setup(config_record *config, void *interp) {
    if (!interp || !config)
        return;
    perl_enter(static_cast<PerlInterpreter *>(interp));
    log_msg(7, "perl_setup(): perl context %p", interp);
    export_config_hash(*config);
    log_msg(9, "perl_setup(): %%config done");
    export_domains(*config);
    log_msg(9, "perl_setup(): %%domain done");
    export_lists(*config);
    export_shares(*config);
    log_msg(9, "perl_setup(): %%share done");
    HV *nodes = perl_fresh_hash("node");
    node_table_walk([nodes](node_record *node) { return perl_export_node(node, nodes); }, config);
    log_msg(9, "perl_setup(): %%node done");
}
