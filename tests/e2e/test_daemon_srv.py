#!/usr/bin/env python3
"""Calls that find their node through DNS SRV records, and listeners on
names with several addresses.

A real dnsmasq serves the test names inside a network namespace whose
resolv.conf points at it; both narvo daemons run in that namespace, so the
call, the listener and the name service all stay inside it.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_nodes import (LIMIT, NetNamespace, Node, children_of, narvo_binary,  # noqa: E402
                          netns_available, wait_exit)

SRV_PORT = 24999   # where the SRV record sends the call
BINKP_PORT = 24554  # the binkp service of the system's services table


class NamesFromDns(unittest.TestCase):
    def setUp(self):
        if narvo_binary() is None:
            self.skipTest("NARVO_BIN is not set")
        if shutil.which("dnsmasq") is None:
            self.skipTest("dnsmasq is not installed")
        if not netns_available():
            self.skipTest("cannot make a network namespace here (needs root and iproute2)")
        self.ns = NetNamespace(resolv_conf="nameserver 127.0.0.1\n")
        self.addCleanup(self.ns.close)
        self.dns_dir = tempfile.mkdtemp(prefix="narvo-dns-")
        self.addCleanup(shutil.rmtree, self.dns_dir, True)
        self.queries = os.path.join(self.dns_dir, "queries.log")
        self.dns = subprocess.Popen(self.ns.prefix + [
            "dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
            "--listen-address=127.0.0.1", "--bind-interfaces", "--port=53", "--user=root",
            "--srv-host=_binkp._tcp.node2.test,target.test,%d" % SRV_PORT,
            "--host-record=target.test,127.0.0.1",
            "--host-record=node2.test,127.0.0.1",
            "--host-record=multi.test,127.0.0.2",
            "--host-record=multi.test,127.0.0.3",
            "--host-record=multi.test,127.0.0.4",
            "--log-queries", "--log-facility=" + self.queries,
            "--pid-file=" + os.path.join(self.dns_dir, "dnsmasq.pid")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_dns)
        deadline = time.monotonic() + LIMIT
        while "started" not in self.query_log():
            self.assertLess(time.monotonic(), deadline, "dnsmasq did not start")
            time.sleep(0.05)

    def stop_dns(self):
        self.dns.terminate()
        self.dns.wait()

    def query_log(self):
        if not os.path.exists(self.queries):
            return ""
        with open(self.queries) as f:
            return f.read()

    def call(self, host_entry, listen_port, extra=()):
        a = Node(1, extra=extra)
        b = Node(2, port=listen_port)
        self.addCleanup(a.cleanup)
        self.addCleanup(b.cleanup)
        a.links.append("node %s %s secret" % (b.address, host_entry))
        a.write_config()
        b.link_to(a)
        a.put_poll(5020, 2, "c")
        b.start("-s", prefix=self.ns.prefix)
        b.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % listen_port)
        rc, _, err = wait_exit(a.start("-p", prefix=self.ns.prefix))
        self.assertEqual(rc, 0, err)
        b.wait_log(r"^done \(from 2:5020/1@fidonet, OK")
        return a

    def test_srv_record_gives_the_port(self):
        a = self.call("node2.test", SRV_PORT)
        # The entry had no port of its own: the line names no port although
        # the record sent the call elsewhere.
        self.assertIn("trying node2.test [127.0.0.1]...", a.texts())
        self.assertTrue(any(t.startswith("done (to 2:5020/2@fidonet, OK") for t in a.texts()))
        self.assertIn("query[SRV] _binkp._tcp.node2.test", self.query_log())

    def test_numeric_host_sends_no_srv_query(self):
        a = self.call("127.0.0.1", BINKP_PORT)
        self.assertIn("trying 127.0.0.1 [127.0.0.1]...", a.texts())
        self.assertNotIn("query[SRV]", self.query_log())

    def test_unresolvable_entry_is_a_failed_try_and_the_next_entry_is_called(self):
        a = self.call("missing.test,node2.test", SRV_PORT, extra=["try 5", "hold 600"])
        texts = a.texts()
        failed = [t for t in texts if t.startswith("getaddrinfo failed: ")]
        self.assertEqual(len(failed), 1, texts)
        self.assertLess(texts.index(failed[0]), texts.index("trying node2.test [127.0.0.1]..."))
        # The failure was counted, then the good session reset the count.
        self.assertEqual(a.try_file(5020, 2)[:3], (1, 0, "CONNECT/BND"))

    def test_listen_entry_with_three_addresses_and_the_socket_cap(self):
        n = Node(2, port=24000)
        self.addCleanup(n.cleanup)
        # One socket for the node's own entry, then three per entry: the
        # sixth entry finds the sixteen sockets taken.
        ports = [24001 + i for i in range(6)]
        n.write_config(["listen multi.test:%d" % p for p in ports])
        n.start("-s", prefix=self.ns.prefix)
        n.wait_log(r"^servmgr listen on multi\.test:%d$" % ports[-1])
        for p in ports:
            self.assertIn("servmgr listen on multi.test:%d" % p, n.texts())
        pid = n.procs[0].pid
        # The namespace's processes: the manager is the child of "ip netns exec".
        manager = next(q for q in [pid] + children_of(pid)
                       if os.path.exists("/proc/%d/fd" % q) and "narvo" in os.readlink("/proc/%d/exe" % q))
        sockets = [f for f in os.listdir("/proc/%d/fd" % manager)
                   if os.readlink("/proc/%d/fd/%s" % (manager, f)).startswith("socket:")]
        self.assertEqual(len(sockets), 16)


if __name__ == "__main__":
    unittest.main(verbosity=2)
