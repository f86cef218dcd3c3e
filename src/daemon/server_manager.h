// server_manager - listening on every `listen` entry and answering each
// connection in a child of its own.
//
// Offers the manager loop, one cycle per configuration (open the sockets,
// wait, accept, reload), and the body of an answering child.  Failures to
// open the sockets, and select or accept failures that are not passing
// trouble of one connection, end the manager ("downing servmgr...").
#pragma once

// The random value drawn for each accepted connection before its child starts.
extern int session_tag;

struct config_record;

// servmgr - the server manager; returns when its cycle ends it: 0 after an
// orderly end, 1 when it ended before it ever listened (a failed start:
// it stays the pid file's owner, so the exit handler removes that file).
int servmgr();

// server_cycle - one configuration's listen/accept loop: 0 to reopen, -1 to end.
int server_cycle(config_record *config);

// server_child - body of an answering child; arg is a malloc'ed int handle that it frees.
void server_child(void *arg);
