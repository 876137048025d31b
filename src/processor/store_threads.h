// The toss's store threads and the fault handler (run_driver_fault.cpp).
//
// The emergency saves of a fault (the dupe and link databases, the open
// outbound packets) write objects that only the main thread changes, so
// they run on the main thread only, at a moment when it is not changing
// them. A fault (a signal, a failed check) on a store thread is therefore
// not handled there: the thread notes it and waits, and the main thread
// takes it over at its next safe point (TakeOverStoreThreadFault, where the
// toss waits for its store threads) and ends the process as for its own
// fault. Should the main thread not come within the fault watchdog's time,
// the process ends with 255 without the saves, which is safer than saving
// beside a writer. Exceptions never leave a store thread: the toss catches
// them at the thread's boundary and makes them the status of the
// messages the thread did not store.
#pragma once

namespace vmr {

// Marks the calling thread as a store thread while it lives.
class StoreThreadMark {
 public:
  StoreThreadMark();
  ~StoreThreadMark();
  StoreThreadMark(const StoreThreadMark&) = delete;
  StoreThreadMark& operator=(const StoreThreadMark&) = delete;
};

bool OnStoreThread();

// On the main thread, at a point where it writes nothing the emergency
// saves write: a fault a store thread met is handled here, and the call
// does not return then.
void TakeOverStoreThreadFault();

}  // namespace vmr
