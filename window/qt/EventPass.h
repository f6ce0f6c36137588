#pragma once

// One pass of the window's events during a build. A screen reader asks its questions one after
// another, each once the last is answered, and a pass answers what has come: while assistive
// technology keeps asking, the pass goes on answering for a few milliseconds, so that the dozen
// questions a screen reader asks about one event wait for one pass instead of a dozen.
void PassWindowEvents();
