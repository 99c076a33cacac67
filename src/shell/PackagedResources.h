#pragma once

// Registers the shell's packaged resources (qrc:/...). They live in a static library, whose
// resource object the linker keeps only when something calls its initializer.
// Guarantees: registration happens once per process, whichever thread asks first.
void ensurePackagedResources();
