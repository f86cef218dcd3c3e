// children - the child bookkeeping both managers share.
//
// Offers the SIGHUP/SIGCHLD handler, which only counts the signals (and
// forwards SIGHUP to the client manager), its installation, and the
// reaping of finished children in normal flow.
#pragma once

// reap_children - collect finished children without waiting; *running (if
// not null) drops by one for each child that is not the client manager.
void reap_children(int *running);
// on_hup_or_child - the SIGHUP/SIGCHLD handler: counts, forwards SIGHUP.
void on_hup_or_child(int signal_number);
// install_hup_or_child - make on_hup_or_child the handler of signal_number; 1 or 0.
int install_hup_or_child(int signal_number);
