#pragma once

class QWidget;

// Makes the signals that end a program end it as Exit does: SIGTERM, SIGINT and SIGHUP close the
// window (a running build stops at its next pass of window events and removes its file), and the
// signal of the file-size limit is ignored, so a write past the limit fails and is reported like
// any other failed write. A stopped build whose file cannot be removed says so before the
// program ends: in an "Error" box after Exit, on standard error after a signal, when nobody may
// be there to close a box. Linux only; elsewhere it does nothing.
void HandleSignals(QWidget& window);
