// The configuration as the script sees it: %config, %domain, @addr, @listen,
// @ftrans, @overwrite, @skip, %share and %node.
#include "perl_fixture.h"

namespace {

// Fills the configuration with at least one entry for each exported list and hash. The export
// happens when load() runs perl_init, so a test that changes a setting has to do so before it
// calls load().
class config_export : public perl_fixture {
protected:
    // add_node - a node record in the configuration's table.
    node_record &add_node(const fido_address &addr)
    {
        auto node = std::make_unique<node_record>();
        node->addr = addr;
        node->listed = 1;
        // Taken before the move. The record stays where it is on the heap, so the reference
        // remains valid when the table grows with later nodes.
        node_record &ref = *node;
        config.nodes.nodes.push_back(std::move(node));
        return ref;
    }

    void SetUp() override
    {
        // Has to run first: the base creates the fidonet domain that the alias below points to.
        perl_fixture::SetUp();
        config.loglevel = 4;
        config.conlog = 1;
        config.iport = "binkp";
        config.oport = "24554";
        config.location = "Somewhere";
        config.root_domain = "binkp.net";
        config.minfree = -1;
        config.hold_skipped = 3600;
        config.zminsize = 1024;

        auto alias = std::make_unique<domain_entry>();
        alias->name = "fido";
        // A plain pointer to an entry the list owns; the entry does not move when the list grows.
        // The alias gets no path, dir or zone of its own, so those shown to the script must come
        // from here.
        alias->alias_for = config.domains.entries.front().get();
        alias->root_domain = "fido.example";
        config.domains.entries.push_back(std::move(alias));

        config.listen.push_back({"", "24554"});
        config.listen.push_back({"127.0.0.1", "binkp"});
        config.ftrans.push_back({"/var/ftn", "/mnt/ftn"});
        config.overwrite.push_back({"*.tic"});
        config.skip.push_back({"*.exe", address_class_unsecure, 1000, 1});
        share_entry share;
        share.shared = make_fido_address(2, 5020, 100, 0, "fidonet");
        share.members.push_back({make_fido_address(2, 5020, 1, 0, "fidonet")});
        share.members.push_back({make_fido_address(2, 5020, 1, 5, "fidonet")});
        config.share.push_back(std::move(share));

        // Has no host list and covers the derived passwords: none is shown as undef, and
        // same_as_pwd as the value of pwd.
        node_record &plain = add_node(make_fido_address(2, 5020, 2, 0, "fidonet"));
        plain.MD = -1;
        plain.pwd = "secret";
        plain.pkt_pwd = {derived_password::none, ""};
        plain.out_pwd = {derived_password::same_as_pwd, ""};
        node_record &point = add_node(make_fido_address(2, 5020, 2, 3, "fidonet"));
        point.hosts = "host.example:24555";
        point.NR = 1;
        point.ND = 1;
        point.obox = "/var/obox";
        point.obox_flvr = 'c';
    }
};

TEST_F(config_export, scalar_settings_are_exported_read_only)
{
    ASSERT_EQ(load("1;"), 1);
    EXPECT_EQ(eval("join '|', @config{qw(sysop sysname loglevel iport inbound_nonsecure "
                   "minfree hold_skipped zminsize root_domain)}"),
              "Test Sysop|Test System|4|binkp|/var/in|-1|3600|1024|binkp.net");
    // Two kinds of unset: check_pkthdr has no key at all, while pkthdr_badext has a key with an
    // undefined value. A script has to test the first with exists.
    EXPECT_EQ(eval("exists $config{check_pkthdr} ? 'yes' : 'no'"), "no");
    EXPECT_EQ(eval("exists $config{pkthdr_badext} && !defined $config{pkthdr_badext} ? 'undef' : 'x'"),
              "undef");
    // Perl dies when a read-only value is assigned, and the inner eval turns that into 'refused'.
    // The hash itself is not locked, so the next line can add a key.
    EXPECT_EQ(eval("eval { $config{sysop} = 'me'; 1 } ? 'changed' : 'refused'"), "refused");
    EXPECT_EQ(eval("$config{mine} = 'new'; $config{mine}"), "new");
}

TEST_F(config_export, packet_header_check_with_only_an_extension_is_class_all)
{
    config.check_pkthdr_class = address_class_all;
    config.check_pkthdr_ext = "bad";
    ASSERT_EQ(load("1;"), 1);
    // The class for all addresses reaches the script as -1.
    EXPECT_EQ(eval("$config{check_pkthdr} . ':' . $config{pkthdr_badext}"), "-1:bad");
}

TEST_F(config_export, perl_var_pairs_follow_and_may_replace_fixed_keys)
{
    config.perl_vars.push_back({"sysop", "X"});
    config.perl_vars.push_back({"flavour", "crash"});
    ASSERT_EQ(load("1;"), 1);
    // The pairs are stored after the fixed keys, so for a name used twice, such as sysop, the pair
    // wins.
    EXPECT_EQ(eval("$config{sysop} . ':' . $config{flavour}"), "X:crash");
}

TEST_F(config_export, domains_show_aliases_through_their_target)
{
    ASSERT_EQ(load("1;"), 1);
    EXPECT_EQ(eval("exists $domain{fidonet}{root_domain} ? 'yes' : 'no'"), "no");
    EXPECT_EQ(eval("join '|', @{$domain{fidonet}}{qw(path dir defzone)}"), "/var/ftn|out|2");
    // Path, dir and zone come from the alias's target, but root_domain is the alias's own; fidonet
    // itself has no such key.
    EXPECT_EQ(eval("join '|', @{$domain{fido}}{qw(path dir defzone root_domain)}"),
              "/var/ftn|out|2|fido.example");
    // Existing values and their fields are read-only, but keys can be deleted and added, which
    // leaves fidonet and mine.
    EXPECT_EQ(eval("eval { $domain{fidonet} = 1; 1 } ? 'replaced' : 'kept'"), "kept");
    EXPECT_EQ(eval("eval { $domain{fido}{dir} = 'x'; 1 } ? 'changed' : 'refused'"), "refused");
    EXPECT_EQ(eval("delete $domain{fido}; $domain{mine} = 1; join ' ', sort keys %domain"),
              "fidonet mine");
}

TEST_F(config_export, address_and_rule_lists_keep_configuration_order)
{
    ASSERT_EQ(load("1;"), 1);
    EXPECT_EQ(eval("join ' ', @addr"), "2:5020/1@fidonet 2:5020/1.5@fidonet");
    // An empty listen address is shown as an asterisk.
    EXPECT_EQ(eval("join ' ', map { \"$_->{addr}:$_->{port}\" } @listen"),
              "*:24554 127.0.0.1:binkp");
    EXPECT_EQ(eval("\"$ftrans[0]{from}>$ftrans[0]{to}\""), "/var/ftn>/mnt/ftn");
    EXPECT_EQ(eval("join ' ', @overwrite"), "*.tic");
    EXPECT_EQ(eval("join ' ', @{$skip[0]}{qw(mask type size destr)}"), "*.exe 8 1000 1");
    EXPECT_EQ(eval("eval { $skip[0]{size} = 1; 1 } ? 'changed' : 'refused'"), "refused");
    // The fields of a @skip rule are locked but its slot is not, whereas in @listen the slot is
    // locked as well. This replaces the rule, so the checks that read it have to come before.
    EXPECT_EQ(eval("eval { $skip[0] = {}; 1 } ? 'replaced' : 'refused'"), "replaced");
    EXPECT_EQ(eval("eval { $listen[0] = {}; 1 } ? 'replaced' : 'refused'"), "refused");
    // Elements can be appended, which takes the two own addresses to 3. The check of the original
    // list must therefore run earlier.
    EXPECT_EQ(eval("push @addr, '1:1/1'; scalar @addr"), "3");
    EXPECT_EQ(eval("join ' ', @{$share{'2:5020/100@fidonet'}}"),
              "2:5020/1@fidonet 2:5020/1.5@fidonet");
}

// A node that no source gave a host list is shown as the table's lookup
// leaves it: with the host list "-" (never called).
TEST_F(config_export, nodes_show_their_fields_and_only_options_that_are_set)
{
    ASSERT_EQ(load("1;"), 1);
    // The point sorts first because '.' comes before '@' in a plain string sort. Keys are written
    // in single quotes in the scripts below, since double quotes would make Perl expand @fidonet
    // as an array.
    EXPECT_EQ(eval("join ' ', sort keys %node"), "2:5020/2.3@fidonet 2:5020/2@fidonet");
    // U stands for undef, which is what unset boxes give, while the box flavour defaults to f.
    EXPECT_EQ(eval("my $n = $node{'2:5020/2@fidonet'};"
                   "join '|', map { defined $_ ? $_ : 'U' } @$n{qw(hosts pwd pkt_pwd out_pwd ibox obox obox_flvr)}"),
              "-|secret|U|secret|U|U|f");
    // Two-capital keys are the options, and of these just MD was set. Its value -1 counts as set
    // because it differs from zero.
    EXPECT_EQ(eval("join ' ', sort grep { /^[A-Z][A-Z]$/ } keys %{$node{'2:5020/2@fidonet'}}"), "MD");
    EXPECT_EQ(eval("$node{'2:5020/2@fidonet'}{MD}"), "-1");
    // A node without a password shows "-" and not undef.
    EXPECT_EQ(eval("my $n = $node{'2:5020/2.3@fidonet'};"
                   "join '|', @$n{qw(hosts pwd obox obox_flvr NR ND)}"),
              "host.example:24555|-|/var/obox|c|1|1");
    // The other fields have keys even when undefined, as ibox does here; options appear when set,
    // so there is no MD for this node.
    EXPECT_EQ(eval("join ' ', sort keys %{$node{'2:5020/2.3@fidonet'}}"),
              "ND NR hosts ibox obox obox_flvr out_pwd pkt_pwd pwd");
    EXPECT_EQ(eval("eval { $node{'2:5020/2@fidonet'}{pwd} = 'x'; 1 } ? 'changed' : 'refused'"),
              "refused");
}

} // namespace
