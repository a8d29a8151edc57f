// The run record: how far a run of hostsim.exe got, written as it goes into the file named by
// VANTOR_RUN_RECORD, so that a process that ends early can be told from one that finished
// (scripts/wine-run reads it). One line each:
//   started MODULE       the module is about to be loaded
//   tests begin          a test module's tests are about to run (HostsimNote)
//   test NAME, end NAME  one of them began, ended
//   ending: ...          the process or its first thread is ending before the module returned,
//                        how, and which module asked for it
//   finished CODE        the module's entry returned CODE
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void RecordOpen(void);
void RecordLine(const char* format, ...);
// From here on, an end of the process or of the calling thread is recorded with its cause.
void GuardProcessEnd(void);
// The module's entry has returned: the process may now end as it likes.
void RecordFinished(int code);

#ifdef __cplusplus
}
#endif
