#pragma once

// Internal to the model adapter: one write of a request or a job to a frame
// or its channels. The frame's lock (its device's recursive mutex, a
// FrameHold) is held
// from before the write until, at the end of the scope, the frame has
// recorded its own and its channels' documents (INTALFrame::RecordDocuments):
// the lists that find the device held afterwards show the write, never the
// state before it, and the write waits for a busy device once, with no
// update between the write and the record. The record is made however the
// scope ends, a failure half-way included. A device that has already gone is
// not locked: the write then fails as it always has.
//
// Threads: the request or job thread, which holds no device lock yet (the
// adapter mutex may be held: it comes first). Take it for one frame at a
// time: never another frame's lock under it, nor the adapter mutex. Calls
// into the device manager under it are allowed, as the frame's own reads
// make them (its document asks for the device's state): the device layer's
// own mutexes come after a device's (DeviceLayerImpl.h; row 6 of the table
// in TolvoModelAdapter.h). Only a move between the repositories (managing,
// unmanaging) takes the moved device's lock, so under it no other device is
// moved.

#include "FrameHold.h"

namespace NTAL
{
class INTALFrame;

namespace Detail
{
class FrameWrite
{
public:
    explicit FrameWrite(INTALFrame& frame);
    // Records, then unlocks.
    ~FrameWrite();

    FrameWrite(FrameWrite const&) = delete;
    FrameWrite& operator=(FrameWrite const&) = delete;

private:
    // Released after the record.
    FrameHold const hold_;
    INTALFrame& frame_;
};
} // namespace Detail
} // namespace NTAL
