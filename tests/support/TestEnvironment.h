#pragma once

#include <string>

namespace tarnwell::test {

// Points HOME, TMPDIR and the XDG folders at a fresh private folder and sets
// a UTF-8 LC_CTYPE and the offscreen display, before any Qt object exists.
// Returns the folder, or empty when it could not be made.
std::string prepareTestEnvironment();
// Removes what prepareTestEnvironment() made.
void removeTestEnvironment(const std::string& root);

}  // namespace tarnwell::test
