#!/usr/bin/env python3
"""`narvo -d cfg`: the dump of a configuration that uses every keyword.

The output is compared line by line with the expected listing (rows in the
keyword table's order, "%-24s " with its trailing blank), the rows each
program lacks are left out (perl-* without the Perl layer, aso in
narvo-single), and no configured password, proxy or SOCKS credential or
perl-var value may appear in the output or on the console.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

import narvo_e2e as e2e

TIMEOUT = 60

# Every keyword, with secrets wherever a secret can be written.
FULL_CONFIG = """\
domain fidonet @DIR@/outbound 2
domain fido alias-for fidonet
address 2:5020/1 2:5020/1.7
include @DIR@/inc.cfg
passwords @DIR@/p.pwd
loglevel 5
conlog 2
binlog @DIR@/bin.log
fdinhist @DIR@/in.hist
fdouthist @DIR@/out.hist
tzoff 1h
sysname "Test System"
bindaddr 127.0.0.1
listen *:24555
sysop Sysop
location Here
nodeinfo IBN
iport 24555
oport binkp
rescan-delay 1h
call-delay 90061
timeout 5m
oblksize 8192
maxservers 5
maxclients 3
inbound @DIR@/in
inbound-nonsecure @DIR@/unsec/
temp-inbound @DIR@/tmp
node 2:5020/2 host.example:24554 nodesecret,pktsecret,outsecret c @DIR@/ob @DIR@/ib -nr -md -hc -noproxy -ip -bw 10k/-
node 2:5020/3 "[::1]:60179" onlysecret - - - -nd -nomd -nohc -sip
node 2:5020/4 - samesecret,samesecret
node 2:5020/5 * - h -pipe "ssh -l pipesecret host" -bw 50%%
defnode * -md
kill-dup-partial-files
kill-old-partial-files 2d
kill-old-bsy 12h
percents
minfree 1000
minfree-nonsecure 500
flag !@DIR@/flag.now *.tic
flag @DIR@/flag.later *.pkt
exec "cmd arg" *.zip
printq
try 3
hold 0
hold-skipped 2h
backresolv
pid-file @DIR@/narvo.pid
remove-try-files
proxy proxy.example:3128/proxyuser/proxysecret
socks socks.example:1080/socksuser/sockssecret
ftrans /from/ /to/
send-if-pwd
root-domain binkp.net
prescan
connect-timeout 0
filebox @DIR@/boxes
brakebox @DIR@/brake
deletebox
skip unsecure !100 *.exe
skip - *.pkt
skipmask *.mp3
inboundcase lower
deletedirs
overwrite *.txt
dont-send-empty yes
rename-style extenstion
share 2:5020/100 2:5020/101 2:5020/102
check-pkthdr unsecure .bad
aso
perl-hooks @DIR@/hooks.pl
perl-dll @DIR@/perl.dll
perl-strict
perl-var token perlsecret
nolog *debug*
hide-aka 2:5020/1.7 !2:5020/*
present-aka 2:5020/1 1:*
zlevel 6
zminsize 2048
zallow *.txt
zdeny *.zip
limit-rate secure 1M *.zip
"""

# The expected listing; @DIR@ stands for the test's directory.
FULL_DUMP = """\
include                  
    @DIR@/main.cfg
    @DIR@/inc.cfg
    @DIR@/p.pwd
passwords                [this item cannot be displayed]
log                      ""
loglevel                 5
conlog                   2
binlog                   "@DIR@/bin.log"
fdinhist                 "@DIR@/in.hist"
fdouthist                "@DIR@/out.hist"
tzoff                    1h
domain                   
    fidonet @DIR@/outbound 2
    fido alias-for fidonet
address                  
    2:5020/1@fidonet
    2:5020/1.7@fidonet
sysname                  "Test System"
bindaddr                 "127.0.0.1"
listen                   [this item cannot be displayed]
sysop                    "Sysop"
location                 "Here"
nodeinfo                 "IBN"
iport                    "24555"
oport                    "binkp"
rescan-delay             1h
call-delay               1d1h1m1s
timeout                  5m
oblksize                 8192
maxservers               5
maxclients               3
inbound                  "@DIR@/in"
inbound-nonsecure        "@DIR@/unsec"
temp-inbound             "@DIR@/tmp"
node                     
    0:0/0@defnode        * -,-,- f - - -md
    2:5020/2@fidonet     host.example:24554 ***,***,*** c @DIR@/ob @DIR@/ib -nr -md -hc -noproxy -ip -bw 10k/-
    2:5020/3@fidonet     [::1]:60179 *** f - - -nr -nd -nomd -nohc -sip
    2:5020/4@fidonet     - ***,***,*** f - -
    2:5020/5@fidonet     * -,-,- h - - -bw 50%/50%
    2:5020/9@fidonet     - ***,-,- f - -
    2:5020/100@fidonet   - -,-,- f - -
defnode                  [see 0:0/0@defnode]
kill-dup-partial-files   [yes]
kill-old-partial-files   2d
kill-old-bsy             12h
percents                 [yes]
minfree                  1000
minfree-nonsecure        500
flag                     
    [Imm] "@DIR@/flag.now" on "*.tic"
    "@DIR@/flag.later" on "*.pkt"
exec                     
    "cmd arg" on "*.zip"
printq                   [yes]
try                      3
hold                     0s
hold-skipped             2h
backresolv               [yes]
pid-file                 "@DIR@/narvo.pid"
remove-try-files         [yes]
proxy                    "proxy.example:3128/***"
socks                    "socks.example:1080/***"
ftrans                   
    "/from/" => "/to/"
send-if-pwd              [yes]
root-domain              "binkp.net"
prescan                  [yes]
connect-timeout          0s
filebox                  "@DIR@/boxes"
brakebox                 "@DIR@/brake"
deletebox                [yes]
skip                     
    unsecure !100 "*.exe"
    all  -1 "*.pkt"
    all !0 "*.mp3"
skipmask                 
    unsecure !100 "*.exe"
    all  -1 "*.pkt"
    all !0 "*.mp3"
inboundcase              lower
deletedirs               [yes]
overwrite                
    "*.txt"
dont-send-empty          [this item cannot be displayed]
rename-style             extenstion
share                    
    2:5020/100@fidonet 2:5020/101@fidonet 2:5020/102@fidonet
check-pkthdr             unsecure bad
aso                      [yes]
perl-hooks               "@DIR@/hooks.pl"
perl-dll                 "@DIR@/perl.dll"
perl-strict              [yes]
perl-var                 [this item cannot be displayed]
nolog                    
    "*debug*"
hide-aka                 
    [see present-aka]
present-aka              
    hide-aka 2:5020/1.7@fidonet !2:5020/*
    present-aka 2:5020/1@fidonet  1:*
zlevel                   6
zminsize                 2048
zallow                   
    zallow *.txt
    zdeny *.zip
zdeny                    
    [see zallow]
limit-rate               
    secure 1M "*.zip"
"""

SECRETS = ("nodesecret", "pktsecret", "outsecret", "onlysecret", "samesecret", "pipesecret",
           "filesecret", "proxyuser", "proxysecret", "socksuser", "sockssecret", "perlsecret")

PERL_ROWS = ("perl-hooks", "perl-dll", "perl-strict", "perl-var")


def programs(test):
    """(name, path, has_perl, has_aso) of each program that was built; skips the
    test when there is none."""
    return [(name, path, name == "narvo" and e2e.with_perl(), name == "narvo")
            for name, path in e2e.require_programs(test)]


def keep_rows(text, drop):
    """The listing without the rows (and their list lines) named in drop."""
    out = []
    skipping = False
    for line in text.split("\n"):
        if line and not line.startswith(" "):
            skipping = line.split(" ", 1)[0] in drop
        if not skipping:
            out.append(line)
    return "\n".join(out)


class DumpTree:
    def __init__(self, drop):
        self.root = tempfile.mkdtemp(prefix="narvo-e2e-config-dump-")
        for d in ("outbound", "in", "unsec", "tmp", "ob", "ib", "boxes", "brake"):
            os.makedirs(os.path.join(self.root, d))
        self.write("inc.cfg", "# nothing but a comment\n")
        self.write("p.pwd", "2:5020/9 filesecret,-,-\n2:5020/2 laterfilesecret\n")
        self.cfg = self.write("main.cfg", keep_rows(FULL_CONFIG, drop).replace("@DIR@", self.root))

    def write(self, name, text):
        path = os.path.join(self.root, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class ConfigDumpTest(unittest.TestCase):
    def test_every_keyword_line_by_line_without_secrets(self):
        for name, path, has_perl, has_aso in programs(self):
            with self.subTest(program=name):
                drop = set()
                if not has_perl:
                    drop.update(PERL_ROWS)
                if not has_aso:
                    drop.add("aso")
                tree = DumpTree(drop)
                try:
                    env = dict(os.environ)
                    env.pop("NARVO_LOG", None)
                    res = subprocess.run([path, "-d", "main.cfg"], cwd=tree.root, env=env,
                                         capture_output=True, text=True, timeout=TIMEOUT)
                    self.assertEqual(res.returncode, 0, res.stderr)
                    want = keep_rows(FULL_DUMP, drop).replace("@DIR@", tree.root)
                    want = want.replace(tree.root + "/main.cfg", "main.cfg", 1)
                    got_lines = res.stdout.split("\n")
                    want_lines = want.split("\n")
                    for i in range(max(len(got_lines), len(want_lines))):
                        got = got_lines[i] if i < len(got_lines) else "<missing>"
                        exp = want_lines[i] if i < len(want_lines) else "<extra>"
                        self.assertEqual(got, exp, "line %d" % (i + 1))
                    for secret in SECRETS:
                        self.assertNotIn(secret, res.stdout)
                        self.assertNotIn(secret, res.stderr)
                finally:
                    tree.close()


if __name__ == "__main__":
    unittest.main()
