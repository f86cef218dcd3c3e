// config_dump - the `-d` listing of a loaded configuration.
//
// Offers `dump_config`, which prints every row of the keyword table in
// table order on standard output, and `dump_node`, the node-table walk
// callback that prints one node.  No password and no proxy or SOCKS
// credential is ever printed.
#pragma once

#include <cstdio>

struct config_record;
struct node_record;

// dump_config - print the configuration on out (standard output by default).
void dump_config(const config_record *config, std::FILE *out = stdout);
// dump_node - print one node line on out; returns 0 so a walk visits every node.
int dump_node(const node_record *node, std::FILE *out);
