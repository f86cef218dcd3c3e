// send_compression - a method for each file offered, from both sides'
// offers and the configuration's rules.
#include "binkp/transfer/send_compression.h"

#include "config/config_record.h"
#include "tools/log.h"

// select_send_compression - the method of the file about to be offered.
std::string select_send_compression(session_state &session, const config_record &config)
{
    const transfer_record &file = session.send_file;
    if (session.z_remote == 0 || !session.remote_extcmd)
        return "";
    if (config.zminsize > 0 && file.size < static_cast<uint64_t>(config.zminsize))
        return "";
    if (!zrules_allow(file.netname, config.compression))
        return "";

    if (session.z_send == z_method_none) {
        if (session.z_remote & z_offer_bz2) {
            session.z_send = z_method_bz2;
            log_msg(4, "bzip2 mode is on for %s", file.netname.c_str());
        } else if (session.z_remote & z_offer_gz) {
            session.z_send = z_method_gz;
            log_msg(4, "gzip mode is on for %s", file.netname.c_str());
        } else {
            return "";
        }
    }
    int rc = compress_init(session.z_send, config.zlevel, session.z_state);
    if (rc != 0) {
        log_msg(1, "compress_init failed (rc=%d), send uncompressed file %s", rc, file.netname.c_str());
        session.z_send = z_method_none;
        return "";
    }
    session.z_in_fill = 0;
    session.z_in_total = 0;
    session.z_out_total = 0;
    return session.z_send == z_method_bz2 ? " BZ2" : " GZ";
}

// reset_send_compression - drop the stream of a file taken back or skipped.
void reset_send_compression(session_state &session)
{
    if (session.z_send != z_method_none && session.z_state) {
        compress_purge(session.z_send, session.z_state);
        session.z_state.reset();
        session.z_in_fill = 0;
    }
    session.z_send = z_method_none;
    session.z_in_total = 0;
    session.z_out_total = 0;
}
