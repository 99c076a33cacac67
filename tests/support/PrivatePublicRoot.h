#pragma once

// Points TARN_PUBLIC_ROOT at a private temporary folder (removed at exit) unless something already
// chose one; call before anything computes the public root.
void usePrivatePublicRoot();
