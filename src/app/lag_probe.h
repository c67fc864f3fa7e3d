#pragma once

// A debugging aid: with KAVRION_LAG_PROBE=FILE in the environment, a 10 ms timer on
// the UI thread notes how late each of its turns comes. A turn late by L ms means the
// thread was held about L ms (by one long step or a run of steps without a return to
// the loop, so input waited as long). Every hold of at least KAVRION_LAG_PROBE_MIN_MS
// (default 20) is appended to FILE as "<ms since start> <hold ms>", and at exit the
// longest ten as "longest <hold ms> at <ms since start>". The first line, "started <ms
// since the epoch>", places the others in time beside other records of a run. Marks that
// screens note (`noteLagMark`) are written as "<ms since start> mark <what>".

#include <QObject>

namespace kav {

// Starts the probe when the variable names a file; the probe is a child of `parent`.
void startLagProbeFromEnvironment(QObject *parent);

} // namespace kav
