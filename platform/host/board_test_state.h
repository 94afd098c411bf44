// What the test hooks read back from the board's parts. Not for the application.
#pragma once

#include <string>
#include <vector>

namespace host::detail {

std::vector<std::string>& recordedTrace();
std::string& capturedConsole();
bool& consoleStalled();

}  // namespace host::detail
