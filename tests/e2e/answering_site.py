"""The configuration every answering-side test site starts from (no tests here).

The session, transfer and hook tests each keep a temporary tree for one
`narvo -i` child; `site_lines` gives the common head of its configuration
(the system's identity, one domain and address, the inbounds, a log at
level 10 with no console) and `log_text` reads that log back.
"""
import os


def site_lines(outbound, inbound, log, insecure=None, tmp=None):
    """The configuration lines of an answering site, up to its node lines."""
    lines = [
        'sysname "Test System"',
        "sysop Sysop",
        "location Here",
        "nodeinfo IBN",
        "domain fidonet %s 2" % outbound,
        "address 2:5020/1@fidonet",
        "inbound %s" % inbound,
    ]
    if insecure is not None:
        lines.append("inbound-nonsecure %s" % insecure)
    if tmp is not None:
        lines.append("temp-inbound %s" % tmp)
    lines += ["log %s" % log, "loglevel 10", "conlog 0", "timeout 30"]
    return lines


def log_text(log):
    """The whole log file, or "" when nothing was logged yet."""
    if not os.path.exists(log):
        return ""
    with open(log, encoding="latin-1") as f:
        return f.read()
