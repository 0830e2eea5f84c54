#pragma once

// A frame's or channel's document as it was last rendered whole under its
// device's lock, for the readers that must not wait for that lock: the lists
// of the "ntal" face, which would otherwise wait behind an update that waits
// for a slow or silent amplifier. A thread that holds the device's lock may be
// half-way through an update; the document recorded before it took the lock
// is one the object had between two operations, never a half-applied one, so
// a list shows a busy object's values of up to one update ago.
//
// Recorded by the renders of request and job threads, which take the
// device's lock themselves: each render of a whole document (ToJSON), a frame
// when it is made, and a frame with all its channels after every write a
// request or a job makes to it (INTALFrame::RecordDocuments), so a list never
// shows what was there before such a write. Never by a render inside an event
// handler, which may run half-way through the update that published the
// event: what updates change is recorded by the next render that finds the
// device free. The recorded document is shared, so a reader copies a
// pointer, not the document, under its mutex ("recorded document mutex" in
// the layer's lock table, TolvoModelAdapter.h).

#include <NTAL/Base/NTALDeviceLock.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>

namespace NTAL
{
class RecordedDocument
{
public:
    // A null is not recorded: a frame renders one when the device manager
    // does not know its device for a moment (a recall replacing it), and a
    // list must never show null for a frame. The last real document stays,
    // and is shown while the device is busy as before.
    void Record(nlohmann::json const& document);
    // Nothing recorded any more (a render that failed): readers render, and
    // wait, as before the first record.
    void Forget();
    // Null before the first record; never a pointer to a JSON null.
    std::shared_ptr<nlohmann::json const> Get() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<nlohmann::json const> document_;
};

// The owner's document without waiting for its device when another thread
// holds it: the recorded document then, if there is one. Otherwise
// `render()`, which takes the device's lock again (recursive) and so runs
// under the lock taken here, or, when the lock was busy and nothing was ever
// recorded, waits for it. A device that has gone throws as NTALDeviceLock.
template <typename Render>
nlohmann::json RenderWithoutWaiting(std::weak_ptr<Common::IDevice> const& device, std::string const& ownerID,
                                    RecordedDocument const& recorded, Render&& render)
{
    NTALDeviceLock const lock(device, ownerID, std::try_to_lock);
    if (!lock.OwnsLock())
    {
        if (auto const document = recorded.Get())
        {
            return *document;
        }
    }
    return render();
}
} // namespace NTAL
