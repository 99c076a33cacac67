#pragma once

// A test program started again by one of its own tests with TARN_TEST_ROLE=<name> plays that role
// instead of running its tests: the role's function runs before the first test and its result is
// the program's exit code. Roles registered nowhere here are left to other listeners.
using ChildRole = int (*)();

// Registers a role of this program; call it from a namespace-scope initializer. Returns true.
bool registerChildRole(const char* name, ChildRole role);
