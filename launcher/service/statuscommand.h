// /status: the service's state as the Service Control Manager knows it (state, start
// type, account, display name, process) and as the running service records it (its
// child, restarts, last exit, readiness, health, Java, logs), as text or as one JSON
// object. Exit code 0 running, 3 not running, 1 when the state cannot be read.
#pragma once
#include <string>

int printServiceStatus(bool json);

// `text` (in the ANSI code page) as a JSON string, quotes included: UTF-8, with
// quotes, backslashes and control characters escaped.
std::string jsonString(const std::string& text);
