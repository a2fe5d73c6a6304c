// setenv and unsetenv for the unit tests that Windows shares with POSIX (mingw-w64 has
// neither); forced into every test source of the Windows build.
#pragma once

int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);
