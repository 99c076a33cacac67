#pragma once

// The slots of the exported listener functions that other exported functions read. Internal to
// libtic.
//
// Guarantees: a slot only ever moves to a newer adapter; a replaced one stays allocated, since an
// SDK thread may still be inside it. Threads: any; the slots' lock is never held while calling
// the core or TRTC.

class ITRTCCloudCallbackImpl;

// The TRTC adapter registered last by AddTRTCCloudListener or TRTCEnterRoom; null before either.
ITRTCCloudCallbackImpl* currentTrtcAdapter();
